// Frames per second of the analyzer on stereo float at 48 kHz, fed as a
// capture cycle feeds it (interleaved, 512 frames) and as the file player
// does (one frame a call), beside libebur128 measuring integrated and
// short-term loudness, loudness range and true peak of the same signal.
//
// "rt_cpu_%" is the share of one core that one real-time 48 kHz stream
// takes at that speed.

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/WhiteNoise.h"
#include "measure/Analyzer.h"

namespace {

constexpr double kRate = 48000;
constexpr std::size_t kFrames = 10 * 48000;  // 10 s, fed over and over

struct Signal {
    std::vector<float> inter, l, r;  // interleaved, and planar
    Signal() {
        // Pink-ish noise (white through a one-pole low-pass) with a slow level
        // change, so that the gates have work to do.
        WhiteNoise white;
        double pl = 0, pr = 0;
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double g = 0.3 * (1.2 + std::sin(2 * 3.141592653589793 * i / kFrames));
            pl += (white() - pl) * 0.2;
            pr += (white() - pr) * 0.2;
            l.push_back(float(g * pl));
            r.push_back(float(g * pr));
            inter.push_back(l.back());
            inter.push_back(r.back());
        }
    }
};

const Signal& signal() {
    static const Signal s;
    return s;
}

void report(benchmark::State& state, std::int64_t frames) {
    state.SetItemsProcessed(frames);
    state.counters["rt_cpu_%"] =
        benchmark::Counter(double(frames) / (kRate * 100), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Analyzer_Interleaved512(benchmark::State& state) {
    const Signal& s = signal();
    auto an = std::make_unique<Analyzer>();
    std::size_t pos = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        an->process(s.inter.data() + 2 * pos, s.inter.data() + 2 * pos + 1, 512, kRate, 2);
        pos = pos + 1024 <= kFrames ? pos + 512 : 0;
        frames += 512;
    }
    benchmark::DoNotOptimize(an->out.integrated.load());
    report(state, frames);
}
BENCHMARK(BM_Analyzer_Interleaved512);

void BM_Analyzer_SingleFrames(benchmark::State& state) {
    const Signal& s = signal();
    auto an = std::make_unique<Analyzer>();
    std::size_t pos = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 512; ++i) an->process(&s.l[pos + i], &s.r[pos + i], 1, kRate, 1);
        pos = pos + 1024 <= kFrames ? pos + 512 : 0;
        frames += 512;
    }
    benchmark::DoNotOptimize(an->out.integrated.load());
    report(state, frames);
}
BENCHMARK(BM_Analyzer_SingleFrames);

// libebur128 gates on a histogram too (EBUR128_MODE_HISTOGRAM), so its cost
// stays bounded like ours; it is asked for its results every 100 ms, as the
// analyzer publishes them.
void runEbur128(benchmark::State& state, int block, bool query) {
    const Signal& s = signal();
    ebur128_state* st = ebur128_init(
        2, (unsigned long)kRate,
        EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
    std::size_t pos = 0;
    std::int64_t frames = 0, sinceQuery = 0;
    double v = 0, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 512; i += block)
            ebur128_add_frames_float(st, s.inter.data() + 2 * (pos + i), std::size_t(block));
        pos = pos + 1024 <= kFrames ? pos + 512 : 0;
        frames += 512;
        sinceQuery += 512;
        if (query && sinceQuery >= 4800) {
            sinceQuery -= 4800;
            ebur128_loudness_global(st, &v), sum += v;
            ebur128_loudness_shortterm(st, &v), sum += v;
            ebur128_loudness_range(st, &v), sum += v;
            ebur128_true_peak(st, 0, &v), sum += v;
            ebur128_true_peak(st, 1, &v), sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    ebur128_destroy(&st);
    report(state, frames);
}

void BM_Ebur128_Interleaved512(benchmark::State& state) {
    runEbur128(state, 512, true);
}
BENCHMARK(BM_Ebur128_Interleaved512);

void BM_Ebur128_SingleFrames(benchmark::State& state) {
    runEbur128(state, 1, true);
}
BENCHMARK(BM_Ebur128_SingleFrames);

// libebur128 only fed, never asked: its cheapest case.
void BM_Ebur128_Interleaved512_FeedOnly(benchmark::State& state) {
    runEbur128(state, 512, false);
}
BENCHMARK(BM_Ebur128_Interleaved512_FeedOnly);

}  // namespace
