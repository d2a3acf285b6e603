// File players, with files generated here (pink noise, 44.1 kHz stereo):
//
// Decode/<type>: decoding a 5-minute stereo file with the FFmpeg decoder the
//   program uses, beside `ffmpeg -i file -f f32le -y /dev/null` decoding the
//   same file in the same run. "ratio" is our time over the ffmpeg program's;
//   the goal is 1 or below.
// LoadedMemory: resident memory a loaded 10-minute file adds, against its raw
//   size as two float channels ("ratio"); "peak_MB" is the most that was
//   resident while it loaded.
// Render/<mode>: one 1024-frame call of the render procedure; "period_%" is
//   the share of the 21.3 ms that 1024 frames last at 48 kHz.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/FilePlayer.h"
#include "audio/MonitorFx.h"
#include "platform/linux/FfmpegDecoder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One folder for the generated files, removed at exit.
struct Scratch {
    fs::path dir;
    Scratch() {
        char tmpl[] = "/tmp/qrvl-bench-files.XXXXXX";
        dir = mkdtemp(tmpl);
        ::setenv("HOME", dir.c_str(), 1);  // the decoder's log lines stay here
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};
Scratch& scratch() {
    static Scratch s;
    return s;
}

bool run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

// A stereo pink-noise file of `seconds` in the given type, made once.
fs::path generated(const std::string& type, int seconds) {
    fs::path flac = scratch().dir / ("noise-" + std::to_string(seconds) + ".flac");
    if (!fs::exists(flac) && !run("sox -n -r 44100 -b 16 -c 2 '" + flac.string() + "' synth " +
                                  std::to_string(seconds) + " pinknoise pinknoise vol 0.3"))
        return {};
    if (type == "flac") return flac;
    fs::path to = scratch().dir / ("noise-" + std::to_string(seconds) + "." + type);
    if (!fs::exists(to) &&
        !run("ffmpeg -nostdin -v error -y -i '" + flac.string() + "' -b:a 192k '" + to.string() + "'"))
        return {};
    return to;
}

// Seconds the ffmpeg program takes to decode `file` to raw float.
double ffmpegSeconds(const fs::path& file) {
    const char* argv[] = {"ffmpeg", "-nostdin", "-v", "error",     "-i",   file.c_str(),
                          "-f",     "f32le",    "-y", "/dev/null", nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident and peak resident memory of this process in bytes.
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

void LoadedMemory(benchmark::State& state) {
    const fs::path file = generated("flac", 600);
    if (file.empty()) return state.SkipWithError("sox could not make the file");
    qrvl::FfmpegDecoder decoder;
    double rssMb = 0, peakMb = 0, rawMb = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count
        const long before = statusKb("VmRSS:");
        qrvl::DecodedAudio audio;
        if (!decoder.decode(file.string(), audio)) return state.SkipWithError(audio.error.c_str());
        auto player = std::make_unique<qrvl::FilePlayer>(file.string(), std::move(audio));
        const long after = statusKb("VmRSS:");
        const long peak = statusKb("VmHWM:");
        rawMb = 2.0 * double(player->frames()) * sizeof(float) / 1e6;
        rssMb = double(after - before) * 1024 / 1e6;
        peakMb = double(peak - before) * 1024 / 1e6;
        benchmark::DoNotOptimize(player.get());
    }
    state.counters["raw_MB"] = rawMb;
    state.counters["rss_MB"] = rssMb;
    state.counters["peak_MB"] = peakMb;
    state.counters["ratio"] = rssMb / rawMb;
}
BENCHMARK(LoadedMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void Decode(benchmark::State& state, const char* type) {
    const fs::path file = generated(type, 300);
    if (file.empty()) return state.SkipWithError("could not make the file");
    qrvl::FfmpegDecoder decoder;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        qrvl::DecodedAudio audio;
        if (!decoder.decode(file.string(), audio)) return state.SkipWithError(audio.error.c_str());
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(audio.left.data());
        audio = {};
        const double f = ffmpegSeconds(file);
        if (f < 0) return state.SkipWithError("the ffmpeg program failed");
        state.SetIterationTime(s);
        ours += s;
        theirs += f;
    }
    state.counters["ffmpeg_ms"] = benchmark::Counter(theirs * 1e3, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = ours / theirs;
}
BENCHMARK_CAPTURE(Decode, mp3, "mp3")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decode, flac, "flac")->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void Render(benchmark::State& state, int chan, int band) {
    // 60 s of noise at 48 kHz, looped so that every call plays.
    qrvl::DecodedAudio audio;
    audio.rate = 48000;
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 60 * 48000; ++i) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        float v = float(double((x * 2685821657736338717ull) >> 11) / 4503599627370496.0 - 1.0) * 0.3f;
        audio.left.push_back(v);
        audio.right.push_back(-v);
    }
    audio.frames = std::int64_t(audio.left.size());
    qrvl::FilePlayer player("bench.wav", std::move(audio));
    player.setLoop(true, 0, 60);
    player.setPlaying(true);
    player.gain = 0.7f;
    MonitorFx::select(chan, band);
    std::vector<float> l(1024), r(1024);
    const auto start = Clock::now();
    for (auto _ : state) {
        player.render(l.data(), r.data(), 1024);
        benchmark::DoNotOptimize(l.data());
    }
    const double perCall = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
    MonitorFx::select(0, 0);
    state.counters["period_%"] = 100.0 * perCall / (1024.0 / 48000.0);
}
BENCHMARK_CAPTURE(Render, stereo, 0, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Render, mono_mid_band, 1, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
