#include "audio/MonitorFx.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr double kDefaultRate = 48000.0;

constexpr double kLowSplit = 200.0;    // Hz, between Low and Mid
constexpr double kHighSplit = 4000.0;  // Hz, between Mid and High
// alpha = sin(w0) / (2Q) with the Butterworth Q = 1/√2; two such sections
// in a row make a Linkwitz–Riley slope.
constexpr double kTwoQ = 1.41421356;
constexpr double kTinyState = 1e-30;

enum { kStereo = 0, kMono, kLeft, kRight, kSides };
enum { kAll = 0, kLow, kMid, kHigh };

}  // namespace

std::atomic<int>& MonChan() {
    static std::atomic<int> chan {0};
    return chan;
}

std::atomic<int>& MonBand() {
    static std::atomic<int> band {0};
    return band;
}

const char* MonChanName(int chan) {
    static const char* const names[] = {"Stereo", "Mono", "Left", "Right", "Sides"};
    return chan >= 0 && chan < MonitorFx::kModes ? names[chan] : "";
}

const char* MonBandName(int band) {
    static const char* const names[] = {"All", "Low", "Mid", "High"};
    return band >= 0 && band < MonitorFx::kBands ? names[band] : "";
}

void MonitorFx::select(int chan, int band) {
    MonChan().store(std::clamp(chan, 0, kModes - 1), kRelaxed);
    MonBand().store(std::clamp(band, 0, kBands - 1), kRelaxed);
}

void MonitorFx::setup(int band, double rate) {
    // Audio-EQ cookbook low- and high-pass: w0 = 2π·f0/fs, alpha = sin(w0)/(2Q),
    // every coefficient divided by a0 = 1 + alpha.
    const auto make = [rate](bool lowPass, double f0) {
        const double w0 = 2.0 * std::numbers::pi * f0 / rate;
        const double cosw = std::cos(w0);
        const double alpha = std::sin(w0) / kTwoQ;
        const double a0 = 1.0 + alpha;
        Stage s;
        if (lowPass) {
            s.b0 = s.b2 = (1.0 - cosw) / 2.0 / a0;
            s.b1 = (1.0 - cosw) / a0;
        } else {
            s.b0 = s.b2 = (1.0 + cosw) / 2.0 / a0;
            s.b1 = -(1.0 + cosw) / a0;
        }
        s.a1 = -2.0 * cosw / a0;
        s.a2 = (1.0 - alpha) / a0;
        return s;
    };
    switch (band) {
        case kLow:
            s1_ = s2_ = make(true, kLowSplit);
            break;
        case kMid:
            s1_ = make(false, kLowSplit);
            s2_ = make(true, kHighSplit);
            break;
        case kHigh:
            s1_ = s2_ = make(false, kHighSplit);
            break;
        default:
            break;
    }
    std::memset(left_, 0, sizeof left_);
    std::memset(right_, 0, sizeof right_);
    rate_ = rate;
    band_ = band;
}

// Runs on the audio thread.
double MonitorFx::filter(const Stage& c, double x, double& s1, double& s2) {
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    // Keep a decaying tail out of denormal arithmetic.
    if (std::fabs(s1) < kTinyState) s1 = 0.0;
    if (std::fabs(s2) < kTinyState) s2 = 0.0;
    return y;
}

// Runs on the audio thread.
void MonitorFx::run(double& left, double& right, int chan, int band, double rate) {
    if (!(rate > 0)) rate = kDefaultRate;
    // A band outside 0–3 plays unfiltered rather than through unmade filters.
    if (band < kAll || band > kHigh) band = kAll;
    if (band != band_ || rate != rate_) setup(band, rate);

    switch (chan) {
        case kMono:
            left = right = (left + right) * 0.5;
            break;
        case kLeft:
            right = left;
            break;
        case kRight:
            left = right;
            break;
        case kSides:
            left = right = (left - right) * 0.5;
            break;
        default:  // Stereo, and anything unknown
            chan = kStereo;
            break;
    }
    if (band == kAll) return;

    left = filter(s2_, filter(s1_, left, left_[0][0], left_[0][1]), left_[1][0], left_[1][1]);
    if (chan == kStereo)
        right = filter(s2_, filter(s1_, right, right_[0][0], right_[0][1]), right_[1][0], right_[1][1]);
    else
        right = left;  // both channels carry the same signal already
}
