/*
 * Splits the mono mix into bands with two one-pole filters, averages their power and stores the
 * levels in dB. process() runs the whole chain for one block and adds the near-silence rules;
 * callers of add() must follow with update(). Filter states and averages carry over between
 * blocks, while the relaxed atomics hand over single levels, with no guarantee that all four come
 * from one cycle.
 */
#include "audio/BandMeter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr double kDefaultRate = 48000.0;

constexpr double kLowCorner = 200.0;    // Hz
constexpr double kHighCorner = 4000.0;  // Hz

// The same near-silence rules as the loudness meter.
constexpr float kQuietPeak = 0.0001f;
constexpr int kQuietCounted = 19;
constexpr int kQuietHeld = 400;

constexpr double kAverageSeconds = 3.0;
constexpr double kNoEnergy = 1e-12;
constexpr double kTinyState = 1e-30;

double level(double meanSquare) {
    return meanSquare > kNoEnergy ? 10.0 * std::log10(meanSquare) : -200.0;
}

}  // namespace

void BandMeter::coefficients() {
    if (!(rate > 0)) rate = kDefaultRate;
    // One-pole low-pass y += (x − y)·a with a = 1 − e^(−2π·fc/fs).
    a200_ = 1.0 - std::exp(-2.0 * std::numbers::pi * kLowCorner / rate);
    a4k_ = 1.0 - std::exp(-2.0 * std::numbers::pi * kHighCorner / rate);
    coefRate_ = rate;
}

// Runs on the audio thread.
void BandMeter::add(Sums& sums, double left, double right) {
    if (rate != coefRate_) coefficients();
    const double m = (left + right) * 0.5;
    lowState += (m - lowState) * a200_;
    highState += (m - highState) * a4k_;
    sums.full += m * m;
    sums.low += lowState * lowState;
    const double h = m - highState;
    sums.high += h * h;
}

// Runs on the audio thread.
void BandMeter::average(const Sums& sums, int frames) {
    // The filters feed back on themselves, so one NaN or infinite sample would stay in them; tiny
    // remainders are zeroed before they decay into slow denormals.
    for (double* s : {&lowState, &highState}) {
        if (!std::isfinite(*s) || std::fabs(*s) < kTinyState) *s = 0.0;
    }
    if (!std::isfinite(sums.full) || !std::isfinite(sums.low) || !std::isfinite(sums.high)) return;
    // 480 frames at 48 kHz weigh 480 / 144000, about 0.0033; the cap keeps a block longer than 3 s
    // from overshooting.
    const double w = std::min(1.0, frames / (kAverageSeconds * rate));
    msFull += (sums.full / frames - msFull) * w;
    msLow += (sums.low / frames - msLow) * w;
    msHigh += (sums.high / frames - msHigh) * w;
}

// Runs on the audio thread.
void BandMeter::publish() {
    full.store(level(msFull), kRelaxed);
    low.store(level(msLow), kRelaxed);
    // Filters still ringing after the input stops can make low plus high exceed full; mid then
    // reads -200.
    mid.store(level(std::max(0.0, msFull - msLow - msHigh)), kRelaxed);
    high.store(level(msHigh), kRelaxed);
}

// Runs on the audio thread.
void BandMeter::update(const Sums& sums, int frames) {
    if (frames <= 0) return;
    average(sums, frames);
    publish();
}

// Runs on the audio thread.
void BandMeter::process(const float* left, const float* right, int frames, double streamRate, int stride,
                        float blockPeak) {
    if (frames <= 0 || left == nullptr || right == nullptr) return;
    rate = streamRate > 0 ? streamRate : kDefaultRate;
    const int step = stride > 0 ? stride : 1;
    Sums sums;
    for (int i = 0; i < frames; ++i) add(sums, left[i * step], right[i * step]);

    if (blockPeak < kQuietPeak) {
        // Counts the quiet blocks ahead of this one: blocks 1 to 19 are averaged, 20 to 400
        // republish the held averages, and from 401 on the levels read -200. silent_ stops at 401,
        // so it can't overflow.
        const int before = silent_;
        if (silent_ <= kQuietHeld) ++silent_;
        if (before >= kQuietCounted) {
            if (silent_ > kQuietHeld) {
                for (auto* v : {&full, &low, &mid, &high}) v->store(-200.0, kRelaxed);
            } else {
                publish();  // held averages
            }
            return;
        }
    } else {
        silent_ = 0;
    }
    average(sums, frames);
    publish();
}
