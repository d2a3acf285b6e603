#pragma once

// What the capture tests need of the test desktop: tones made with sox, mpv
// as the reference player, and recordings of what the "speakers" sink plays
// (its monitor, through parecord), analysed here.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Process.h"

namespace qrvl::test {

constexpr int kDeskRate = 48000;

// Every capture test listens to the one "speakers" sink, so they take turns.
class SpeakersTurn {
public:
    SpeakersTurn() {
        fd_ = ::open("/tmp/qrvl-speakers.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~SpeakersTurn() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

struct TempDir {
    std::filesystem::path dir;
    TempDir() {
        char tmpl[] = "/tmp/qrvl-capture.XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string operator/(const std::string& name) const { return (dir / name).string(); }
};

// A stereo sine file: `leftAmp`/`rightAmp` peak amplitudes (0 = silent).
inline bool makeTone(const std::string& path, double hz, double seconds, double leftAmp, double rightAmp) {
    std::string cmd = "sox -n -r 48000 -b 32 -e floating-point -c 2 '" + path + "' synth " + std::to_string(seconds) +
                      " sine " + std::to_string(hz) + " sine " + std::to_string(hz) + " remix 1v" +
                      std::to_string(leftAmp) + " 2v" + std::to_string(rightAmp) + " 2>/dev/null";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(path);
}

// mpv playing a file in a loop, heard through PipeWire.
inline std::vector<std::string> mpvArgs(const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"mpv", "--no-video", "--ao=pipewire", "--no-config", "--really-quiet",
                                      "--loop-file=inf", "--no-terminal"};
    for (auto& e : extra) argv.push_back(e);
    argv.push_back(file);
    return argv;
}
inline Process startMpv(const std::string& file, const std::string& log, std::vector<std::string> extra = {},
                        const std::map<std::string, std::string>& env = currentEnvironment()) {
    return Process(mpvArgs(file, std::move(extra)), env, log);
}

// Records what the speakers play, as 48 kHz stereo float.
class Recording {
public:
    // `env`: the session whose sound server is recorded (the test desktop's by default).
    explicit Recording(const std::string& path, const std::map<std::string, std::string>& env = currentEnvironment())
        : path_(path) {
        proc_ = Process({"parecord", "-d", "speakers.monitor", "--raw", "--latency-msec=10", "--format=float32le",
                         "--rate=48000", "--channels=2", path},
                        env, path + ".out");
        waitUntil(3, [&] { return framesSoFar() > 0; });
    }
    // Frames written so far (what has reached the file).
    long framesSoFar() const {
        std::error_code ec;
        auto n = std::filesystem::file_size(path_, ec);
        return ec ? 0 : static_cast<long>(n / 8);
    }
    // Stops and returns the interleaved samples.
    std::vector<float> stop() {
        proc_.signal(SIGINT);
        proc_.waitExit(3);
        std::ifstream in(path_, std::ios::binary);
        std::vector<float> s;
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v)) s.push_back(v);
        return s;
    }

private:
    std::string path_;
    Process proc_;
};

inline std::vector<float> record(const std::string& path, double seconds,
                                 const std::map<std::string, std::string>& env = currentEnvironment()) {
    Recording r(path, env);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    return r.stop();
}

// RMS of one channel (0, 1) or both (-1) over frames [from, to).
inline double rms(const std::vector<float>& s, int channel, long from = 0, long to = -1) {
    long frames = static_cast<long>(s.size() / 2);
    if (to < 0 || to > frames) to = frames;
    double sum = 0;
    long n = 0;
    for (long f = std::max(0L, from); f < to; ++f)
        for (int c = 0; c < 2; ++c)
            if (channel < 0 || channel == c) {
                sum += double(s[2 * f + c]) * s[2 * f + c];
                ++n;
            }
    return n ? std::sqrt(sum / n) : 0.0;
}

inline double peak(const std::vector<float>& s, long from = 0, long to = -1) {
    long frames = static_cast<long>(s.size() / 2);
    if (to < 0 || to > frames) to = frames;
    double p = 0;
    for (long f = std::max(0L, from); f < to; ++f) p = std::max({p, double(std::fabs(s[2 * f])), double(std::fabs(s[2 * f + 1]))});
    return p;
}

// Level of one frequency in the mono sum (Goertzel), as an amplitude.
inline double toneLevel(const std::vector<float>& s, double hz, long from = 0, long to = -1) {
    long frames = static_cast<long>(s.size() / 2);
    if (to >= 0 && to < frames) frames = to;
    double w = 2 * M_PI * hz / kDeskRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    long n = 0;
    for (long f = from; f < frames; ++f, ++n) {
        double x = 0.5 * (s[2 * f] + s[2 * f + 1]);
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    if (n == 0) return 0;
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(0.0, power)) / n;
}

// The tone's level in windows of a fifth of a second after the first one,
// each overlapping the next by half.
inline std::vector<double> windowLevels(const std::vector<float>& s, double hz) {
    const long window = kDeskRate / 5, frames = static_cast<long>(s.size() / 2);
    std::vector<double> levels;
    for (long from = window; from + window <= frames; from += window / 2)
        levels.push_back(toneLevel(s, hz, from, from + window));
    return levels;
}

// The tone's level where it is heard best, in those windows: a busy machine
// drops bits of a recording, which should not read as the tone being quieter.
inline double heardLevel(const std::vector<float>& s, double hz) {
    const std::vector<double> levels = windowLevels(s, hz);
    return levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
}

// The tone's level in most of the recording: the median of the same
// windows. What must be off is read so: on a busy machine the recording
// drops bits, and such a step reaches every frequency a little, which the
// loudest window would take for the tone (some 56 dB below a tone at
// -12 dB for one dropout, and more for a few in one window).
inline double typicalLevel(const std::vector<float>& s, double hz) {
    std::vector<double> levels = windowLevels(s, hz);
    if (levels.empty()) return 0;
    std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

// The RMS of both channels where the sound is heard best, in windows of a
// tenth of a second from frame `from` on: what a busy machine drops from a
// recording should not read as a lower gain.
inline double heardRms(const std::vector<float>& s, long from = 0) {
    const long window = kDeskRate / 10, frames = static_cast<long>(s.size() / 2);
    double best = 0;
    for (long at = std::max(0L, from); at + window <= frames; at += window / 2) best = std::max(best, rms(s, -1, at, at + window));
    return best;
}

inline double dB(double ratio) { return ratio > 0 ? 20 * std::log10(ratio) : -200; }

// Our nodes and clients still in the sound server (pw-dump), as text.
inline std::string quorvelLeftovers(int pid) {
    std::string dump = shellOutput("pw-dump 2>/dev/null");
    std::string found;
    for (const std::string& needle : {std::string("\"quorvel-tap."), std::string("\"quorvel-play."),
                                      "\"application.process.id\": " + std::to_string(pid) + ","})
        if (dump.find(needle) != std::string::npos) found += needle + " ";
    return found;
}

}  // namespace qrvl::test
