// The plugin's audio callback on 1024-frame stereo blocks at 48 kHz with
// its metering on (K-weighted loudness, band levels, peaks and the full
// analysis: gated loudness, true peak, spectrum), beside a bare copy loop
// of the same blocks, in one run.
//
// "rt_cpu_%" is the share of one core that one real-time 48 kHz stream
// takes at that speed: what the plugin costs a DAW's audio thread.
//
//   build/bench/bench_plugin

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/WhiteNoise.h"
#include "plugin/PluginDsp.h"

namespace {

constexpr double kRate = 48000;
constexpr std::uint32_t kBlock = 1024;
constexpr std::size_t kBlocks = 470;  // 10 s of a mix, fed over and over

struct Mix {
    std::vector<float> l, r;
    Mix() {
        // A song-like signal: noise through a low-pass, a bass line and a
        // level that moves, so the gates and meters have work to do.
        WhiteNoise white;
        double pl = 0, pr = 0;
        const std::size_t n = kBlocks * kBlock;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = double(i) / kRate;
            const double g = 0.25 * (1.2 + std::sin(2 * M_PI * t / 8));
            pl += (white() - pl) * 0.2;
            pr += (white() - pr) * 0.2;
            const double bass = 0.3 * std::sin(2 * M_PI * 55 * t);
            l.push_back(float(g * (pl + bass)));
            r.push_back(float(g * (pr + bass)));
        }
    }
};

const Mix& mix() {
    static const Mix m;
    return m;
}

void report(benchmark::State& state) {
    const double frames = double(state.iterations()) * kBlock;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["rt_cpu_%"] =
        benchmark::Counter(frames / (kRate * 100), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What the host does without the plugin: the block copied through.
void BM_CopyLoop(benchmark::State& state) {
    const Mix& m = mix();
    std::vector<float> ol(kBlock), orr(kBlock);
    std::size_t b = 0;
    for (auto _ : state) {
        const float* l = m.l.data() + b * kBlock;
        const float* r = m.r.data() + b * kBlock;
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            ol[i] = l[i];
            orr[i] = r[i];
        }
        benchmark::DoNotOptimize(ol.data());
        benchmark::DoNotOptimize(orr.data());
        benchmark::ClobberMemory();
        b = (b + 1) % kBlocks;
    }
    report(state);
}
BENCHMARK(BM_CopyLoop);

// The plugin's run: A on air at a match gain (state.range(0) 1), or a
// reference on air with the DAW faded out (0); metering either way.
void BM_PluginRun(benchmark::State& state) {
    const Mix& m = mix();
    qrvl::PluginDsp dsp(kRate);
    dsp.setTarget(state.range(0) ? 0.708f : 0.0f);
    std::vector<float> ol(kBlock), orr(kBlock);
    std::size_t b = 0;
    for (auto _ : state) {
        dsp.heartbeat();
        dsp.run(m.l.data() + b * kBlock, m.r.data() + b * kBlock, ol.data(), orr.data(), kBlock);
        benchmark::DoNotOptimize(ol.data());
        benchmark::ClobberMemory();
        b = (b + 1) % kBlocks;
    }
    report(state);
}
BENCHMARK(BM_PluginRun)->Arg(1)->Arg(0);

}  // namespace
