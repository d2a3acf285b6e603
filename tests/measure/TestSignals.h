#pragma once

// Generated test signals for the meters and the analyzer: sines at a peak
// level in dBFS, pink noise, sweeps. Deterministic, no files.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testsig {

struct Stereo {
    explicit Stereo(double sampleRate) : rate(sampleRate) {}
    double rate;
    std::vector<float> l, r;
    std::size_t frames() const { return l.size(); }
};

inline double amp(double dbfs) {
    return std::pow(10.0, dbfs / 20.0);
}

// A sine on both channels (or only the left one), appended with its phase
// running on from the previous segment.
inline void sine(Stereo& s, double freq, double dbfs, double seconds, bool bothChannels = true) {
    const double a = amp(dbfs);
    const std::size_t n = std::size_t(std::llround(seconds * s.rate));
    const std::size_t start = s.frames();
    for (std::size_t i = 0; i < n; ++i) {
        const float v = float(a * std::sin(2.0 * std::numbers::pi * freq * double(start + i) / s.rate));
        s.l.push_back(v);
        s.r.push_back(bothChannels ? v : 0.0f);
    }
}

// A sine on both channels whose peak level moves linearly in dB.
inline void ramp(Stereo& s, double freq, double fromDbfs, double toDbfs, double seconds) {
    const std::size_t n = std::size_t(std::llround(seconds * s.rate));
    const std::size_t start = s.frames();
    for (std::size_t i = 0; i < n; ++i) {
        const double a = amp(fromDbfs + (toDbfs - fromDbfs) * double(i) / double(n));
        const float v = float(a * std::sin(2.0 * std::numbers::pi * freq * double(start + i) / s.rate));
        s.l.push_back(v);
        s.r.push_back(v);
    }
}

inline void silence(Stereo& s, double seconds) {
    const std::size_t n = std::size_t(std::llround(seconds * s.rate));
    s.l.insert(s.l.end(), n, 0.0f);
    s.r.insert(s.r.end(), n, 0.0f);
}

// xorshift64*, so that the noise is the same on every standard library.
class Noise {
public:
    explicit Noise(std::uint64_t seed) : x_(seed | 1) {}
    double white() {  // uniform in [−1, 1)
        x_ ^= x_ >> 12;
        x_ ^= x_ << 25;
        x_ ^= x_ >> 27;
        return double((x_ * 2685821657736338717ull) >> 11) / 4503599627370496.0 - 1.0;
    }
    // Paul Kellet's pink filter (within 0.05 dB of −3 dB/octave above 10 Hz).
    double pink() {
        const double w = white();
        b_[0] = 0.99886 * b_[0] + w * 0.0555179;
        b_[1] = 0.99332 * b_[1] + w * 0.0750759;
        b_[2] = 0.96900 * b_[2] + w * 0.1538520;
        b_[3] = 0.86650 * b_[3] + w * 0.3104856;
        b_[4] = 0.55000 * b_[4] + w * 0.5329522;
        b_[5] = -0.7616 * b_[5] - w * 0.0168980;
        const double p = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + w * 0.5362;
        b_[6] = w * 0.115926;
        return p * 0.11;  // about −16 dBFS RMS at gain 1
    }

private:
    std::uint64_t x_;
    double b_[7] = {};
};

// Independent pink noise on the two channels, scaled by `gainDb`.
inline void pink(Stereo& s, Noise& nl, Noise& nr, double gainDb, double seconds) {
    const double g = amp(gainDb);
    const std::size_t n = std::size_t(std::llround(seconds * s.rate));
    for (std::size_t i = 0; i < n; ++i) {
        s.l.push_back(float(g * nl.pink()));
        s.r.push_back(float(g * nr.pink()));
    }
}

// Logarithmic sine sweep from f0 to f1, the right channel a quarter period
// behind the left.
inline void sweep(Stereo& s, double f0, double f1, double dbfs, double seconds) {
    const double a = amp(dbfs);
    const double n = std::llround(seconds * s.rate);
    const double k = std::log(f1 / f0);
    for (double i = 0; i < n; ++i) {
        const double t = i / s.rate;
        const double phase = 2.0 * std::numbers::pi * f0 * seconds / k * (std::exp(t / seconds * k) - 1.0);
        s.l.push_back(float(a * std::sin(phase)));
        s.r.push_back(float(a * std::cos(phase)));
    }
}

}  // namespace testsig
