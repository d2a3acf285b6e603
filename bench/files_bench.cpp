// File players, with files generated here (pink noise, 44.1 kHz stereo):
//
// Decode/<type>: decoding a 5-minute stereo file with the FFmpeg decoder the
//   program uses, beside `ffmpeg -i file -f f32le -y /dev/null` decoding the
//   same file in the same run. "ratio" is our time over the ffmpeg program's;
//   the goal is 1 or below.
// LoadedMemory/<type>: resident memory a loaded 10-minute file adds once its
//   player has decoded the blocks it keeps, against its raw size as two
//   float channels ("ratio", the goal 0.55 or below); "peak_MB" is the most
//   that was resident while it loaded; "streamed" says whether it is.
// SeekToSound/<type>: a playing streamed file sent to 40 places far from
//   where it was: milliseconds from the seek until the render procedure
//   plays the new place ("median_ms", "max_ms"), the render called back to
//   back meanwhile.
// SteadyPlay/<type>: 20 s of a streamed file played at four times real time
//   (a 1024-frame call every 5.3 ms), the first half through a 3.6 s loop:
//   render calls that had to wait for a block ("held", the goal 0).
// Render/<mode>: one 1024-frame call of the render procedure; "period_%" is
//   the share of the 21.3 ms that 1024 frames last at 48 kHz.
// RenderStreamed: the same for a streamed MP3 whose blocks are in (calls
//   that had to wait for one are not counted).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// A stereo pink-noise file of `seconds` in the given type, made once: "flac"
// (16-bit), "flac24", "wav24", "mp3" and "m4a" (FFmpeg's AAC encoder, which
// uses noise substitution) at 192 kbit/s, "m4a-nopns" (AAC without it, as
// Apple's encoder makes at high rates).
fs::path generated(const std::string& type, int seconds) {
    const bool deep = type == "flac24" || type == "wav24";
    const std::string tag = "noise-" + std::to_string(seconds) + (deep ? "-24" : "");
    fs::path flac = scratch().dir / (tag + ".flac");
    if (!fs::exists(flac) && !run("sox -n -r 44100 -b " + std::string(deep ? "24" : "16") + " -c 2 '" + flac.string() +
                                  "' synth " + std::to_string(seconds) + " pinknoise pinknoise vol 0.3"))
        return {};
    if (type == "flac" || type == "flac24") return flac;
    const struct {
        const char *type, *ext, *args;
    } kinds[] = {{"wav24", ".wav", "-c:a pcm_s24le"},
                 {"mp3", ".mp3", "-b:a 192k"},
                 {"m4a", ".m4a", "-b:a 192k"},
                 {"m4a-nopns", "-nopns.m4a", "-b:a 192k -aac_pns 0"}};
    for (const auto& k : kinds) {
        if (type != k.type) continue;
        fs::path to = scratch().dir / (tag + k.ext);
        if (!fs::exists(to) &&
            !run("ffmpeg -nostdin -v error -y -i '" + flac.string() + "' " + k.args + " '" + to.string() + "'"))
            return {};
        return to;
    }
    return {};
}

// Waits until a streamed player has decoded every block it wants.
void settle(const qrvl::FilePlayer& p) {
    for (int i = 0; i < 10000 && !p.blocksReady(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::unique_ptr<qrvl::FilePlayer> load(const fs::path& file, std::string& error) {
    qrvl::FfmpegDecoder decoder;
    qrvl::DecodedAudio audio;
    if (!decoder.decode(file.string(), audio)) {
        error = audio.error;
        return nullptr;
    }
    auto player = std::make_unique<qrvl::FilePlayer>(file.string(), std::move(audio));
    settle(*player);
    return player;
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

void LoadedMemory(benchmark::State& state, const char* type) {
    const fs::path file = generated(type, 600);
    if (file.empty()) return state.SkipWithError("could not make the file");
    double rssMb = 0, peakMb = 0, rawMb = 0;
    bool streamed = false;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak count
        const long before = statusKb("VmRSS:");
        std::string error;
        auto player = load(file, error);
        if (!player) return state.SkipWithError(error.c_str());
        streamed = player->streamed();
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
    state.counters["streamed"] = streamed;
}
BENCHMARK_CAPTURE(LoadedMemory, flac16, "flac")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadedMemory, flac24, "flac24")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadedMemory, wav24, "wav24")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadedMemory, mp3, "mp3")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadedMemory, m4a, "m4a")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadedMemory, m4a_nopns, "m4a-nopns")->Iterations(1)->Unit(benchmark::kMillisecond);

void SeekToSound(benchmark::State& state, const char* type) {
    const fs::path file = generated(type, 300);
    std::string error;
    auto player = file.empty() ? nullptr : load(file, error);
    if (!player) return state.SkipWithError(error.empty() ? "could not make the file" : error.c_str());
    if (!player->streamed()) return state.SkipWithError("held whole: seeks are instant");
    player->setPlaying(true);
    std::vector<float> l(64), r(64);
    std::vector<double> ms;
    std::uint64_t x = 7;
    for (auto _ : state) {
        for (int k = 0; k < 40; ++k) {
            // Each seek goes at least 30 s away, so that its block is never
            // one the player keeps.
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            const double to = std::fmod(player->position() + 30.0 + double(x >> 40) / double(1 << 24) * 200.0, 290.0);
            const auto start = Clock::now();
            player->seek(to);
            do player->render(l.data(), r.data(), 64);
            while (player->position() <= to && Clock::now() - start < std::chrono::seconds(2));
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            settle(*player);
        }
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
}
BENCHMARK_CAPTURE(SeekToSound, mp3, "mp3")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekToSound, flac24, "flac24")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekToSound, wav24, "wav24")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SeekToSound, m4a_nopns, "m4a-nopns")->Iterations(1)->Unit(benchmark::kMillisecond);

void SteadyPlay(benchmark::State& state, const char* type) {
    const fs::path file = generated(type, 300);
    std::string error;
    auto player = file.empty() ? nullptr : load(file, error);
    if (!player) return state.SkipWithError(error.empty() ? "could not make the file" : error.c_str());
    std::vector<float> l(1024), r(1024);
    for (auto _ : state) {
        player->seek(100.0);
        player->setLoop(true, 101.3, 104.9);
        player->setPlaying(true);
        settle(*player);
        auto next = Clock::now();
        const int calls = int(20.0 * 44100 / 1024);
        for (int c = 0; c < calls; ++c) {
            if (c == calls / 2) player->setLoop(false, 101.3, 104.9);
            player->render(l.data(), r.data(), 1024);
            next += std::chrono::microseconds(1024 * 1000000 / 44100 / 4);
            std::this_thread::sleep_until(next);
        }
    }
    state.counters["held"] = double(player->heldCycles());
}
BENCHMARK_CAPTURE(SteadyPlay, mp3, "mp3")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SteadyPlay, wav24, "wav24")->Iterations(1)->Unit(benchmark::kMillisecond);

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

// The same call on a streamed MP3 looping through 60 s. Called back to back
// it outruns its decoding thread, so a call that had to wait for a block
// (cheap: silence) is not counted, and the thread is let catch up.
void RenderStreamed(benchmark::State& state) {
    const fs::path file = generated("mp3", 300);
    std::string error;
    auto player = file.empty() ? nullptr : load(file, error);
    if (!player) return state.SkipWithError(error.empty() ? "could not make the file" : error.c_str());
    player->setLoop(true, 0, 60);
    player->setPlaying(true);
    player->gain = 0.7f;
    std::vector<float> l(1024), r(1024);
    double played = 0;
    long counted = 0;
    for (auto _ : state) {
        const std::uint64_t held = player->heldCycles();
        const auto start = Clock::now();
        player->render(l.data(), r.data(), 1024);
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(l.data());
        state.SetIterationTime(s);
        if (player->heldCycles() == held) {
            played += s;
            ++counted;
        } else {
            settle(*player);
        }
    }
    state.counters["period_%"] = counted ? 100.0 * played / double(counted) / (1024.0 / 48000.0) : 0;
    state.counters["counted"] = double(counted);
}
BENCHMARK(RenderStreamed)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
