#include "audio/KMeter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr double kDefaultRate = 48000.0;

// A cycle whose peak is below this (−80 dBFS) is near-silent. The first
// 19 such cycles in a row still count (a fade's tail), up to 400 hold the
// last level (a pause between songs) and after that the meter shows nothing.
constexpr float kQuietPeak = 0.0001f;
constexpr int kQuietCounted = 19;
constexpr int kQuietHeld = 400;

// The average follows the signal with a time constant of about 3 s.
constexpr double kAverageSeconds = 3.0;
// BS.1770: L = −0.691 + 10·log10(mean square of the K-weighted channels).
constexpr double kLoudnessOffset = -0.691;
constexpr double kNoEnergy = 1e-12;
constexpr double kTinyState = 1e-30;

// One sample through one K-weighting stage, transposed direct form II.
inline double stage(const Biquad& c, double x, double& s1, double& s2) {
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
}

}  // namespace

void KMeter::setRate(double rate) {
    // The coefficients follow the stream's rate: a fixed 48 kHz set would move
    // the shelf and the high-pass with the rate and misread other rates.
    kwRate_ = rate;
    kw_ = KWeighting::forRate(rate);
    std::fill(std::begin(state), std::end(state), 0.0);
}

// Runs on the audio thread.
double KMeter::weigh(double left, double right, double rate) {
    if (!(rate > 0)) rate = kDefaultRate;
    if (rate != kwRate_) setRate(rate);
    const double l = stage(kw_.highPass, stage(kw_.shelf, left, state[0], state[1]), state[2], state[3]);
    const double r = stage(kw_.highPass, stage(kw_.shelf, right, state[4], state[5]), state[6], state[7]);
    return l * l + r * r;
}

// Runs on the audio thread.
void KMeter::process(const float* left, const float* right, int frames, double rate, int stride, float blockPeak) {
    if (frames <= 0 || left == nullptr || right == nullptr) return;
    const int step = stride > 0 ? stride : 1;
    double sum = 0;
    for (int i = 0; i < frames; ++i) sum += weigh(left[i * step], right[i * step], rate);
    update(sum, frames, rate, blockPeak);
}

// Runs on the audio thread.
void KMeter::update(double sum, int frames, double rate, float blockPeak) {
    if (frames <= 0) return;
    if (!(rate > 0)) rate = kDefaultRate;
    for (double& s : state) {
        // NaN or infinity in the input would stay in the filters for good.
        if (!std::isfinite(s)) s = 0.0;
        if (std::fabs(s) < kTinyState) s = 0.0;
    }
    if (!std::isfinite(sum)) sum = 0.0;

    bool average = true;
    if (blockPeak < kQuietPeak) {
        const int before = silent;
        if (silent <= kQuietHeld) ++silent;  // stops counting once past the hold
        if (before >= kQuietCounted) {
            if (silent > kQuietHeld) {
                lufs.store(-200.0, kRelaxed);
                return;
            }
            average = false;
        }
    } else {
        silent = 0;
    }

    if (average) {
        const double w = std::min(1.0, frames / (kAverageSeconds * rate));
        ms += (sum / frames - ms) * w;
    }
    lufs.store(ms < kNoEnergy ? -200.0 : kLoudnessOffset + 10.0 * std::log10(ms), kRelaxed);
}
