// CPU cost of one tap's procedure: meters, analyzer, monitor filter and the
// gain ramp, fed the way the capture feeds it (interleaved stereo float,
// one block a cycle, written to a stereo output). "rt_cpu_%" is the share of
// one core that one tap of a 48 kHz stream takes.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/MonitorFx.h"
#include "audio/RefMuter.h"

namespace {

constexpr double kRate = 48000;

void TapProcedure(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    const int chan = static_cast<int>(state.range(1));
    const int band = static_cast<int>(state.range(2));
    MonitorFx::select(chan, band);
    auto tap = std::make_unique<qrvl::RefMuter::Tap>();
    for (auto* v : {&tap->monL, &tap->monR, &tap->compL, &tap->compR}) v->assign(qrvl::RefMuter::Tap::kScratch, 0.0f);
    tap->on.store(true);
    std::vector<float> in(2 * frames), out(2 * frames);
    double ph = 0;
    for (int i = 0; i < frames; ++i, ph += 2 * M_PI * 997 / kRate) {
        in[2 * i] = static_cast<float>(0.3 * std::sin(ph));
        in[2 * i + 1] = static_cast<float>(0.3 * std::sin(ph * 1.01));
    }
    qrvl::CaptureBuffer ib {in.data(), 2, static_cast<std::uint32_t>(in.size() * 4)};
    qrvl::CaptureBuffer ob {out.data(), 2, static_cast<std::uint32_t>(out.size() * 4)};
    qrvl::CaptureBuffers ins {&ib, 1}, outs {&ob, 1};
    for (auto _ : state) {
        qrvl::RefMuterProcess(*tap, ins, &outs);
        benchmark::DoNotOptimize(out.data());
    }
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / kRate;
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                    benchmark::Counter::kIsRate);
    state.counters["audio_s"] = audioSeconds;
    // 100 × CPU seconds / audio seconds.
    state.counters["rt_cpu_%"] = benchmark::Counter(audioSeconds / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    MonitorFx::select(0, 0);
}
// Quantum sizes of a desktop session; Stereo, Left and the Low band.
BENCHMARK(TapProcedure)->Args({256, 0, 0})->Args({1024, 0, 0})->Args({1024, 2, 0})->Args({1024, 0, 1});

}  // namespace
