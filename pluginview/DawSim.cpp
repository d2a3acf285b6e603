/*
 * Plays the part of a DAW with a clock and sine waves: the position is a stored anchor plus the
 * time since it, the levels are computed from that position, and the analysis accumulates those
 * levels from call to call. Time comes only from the caller's `now`.
 */
#include "pluginview/DawSim.h"

#include <algorithm>
#include <cmath>

namespace qrvl {

void DawSim::setPlaying(bool on, double now) {
    // Must run before since_ and playing_ change: started from 0 at 10 s and stopped at 13 s, this
    // stores 3.
    pos_ = pos(now);
    since_ = now;
    playing_ = on;
}

void DawSim::setPos(double pos, double now) {
    pos_ = std::max(0.0, pos);
    since_ = now;
}

double DawSim::pos(double now) const { return playing_ ? pos_ + (now - since_) : pos_; }

DawSide::Levels DawSim::levels(double now) const {
    Levels l;
    if (!playing_) return l;
    const double t = pos(now);
    // A song's shape: verses and choruses about 8 s apart, and a faster
    // wobble of the beat on top.
    l.mixDb = level_ + 2.0 * std::sin(t * 0.39) + 0.6 * std::sin(t * 6.1);
    l.band[0] = l.mixDb - 4 + std::sin(t * 0.7);
    l.band[1] = l.mixDb - 2;
    l.band[2] = l.mixDb - 9 + 0.8 * std::sin(t * 1.3);
    l.peak = std::pow(10.0, (l.mixDb + 4) / 20.0);
    l.lufs = l.mixDb - 0.5;
    l.meter[0] = l.mixDb + 2;
    l.meter[1] = l.mixDb - 6;
    return l;
}

RefClient::AnaValues DawSim::analysis(double now) {
    RefClient::AnaValues a;
    const Levels l = levels(now);
    // While stopped the levels are -200, so a pause leaves the running figures as they were.
    if (l.lufs > -100) {
        sum_ += l.lufs;
        count_ += 1;
        maxPeakDb = std::max(maxPeakDb, 20 * std::log10(std::max(l.peak, 1e-10)));
        minShort_ = std::min(minShort_, l.lufs);
        maxShort_ = std::max(maxShort_, l.lufs);
    }
    if (count_ == 0) return a;
    // A plain mean of dB readings, one per call, so the polling rate sets the weighting.
    const double integrated = sum_ / count_;
    a.value = {static_cast<float>(integrated), static_cast<float>(l.lufs > -100 ? l.lufs : -200),
               static_cast<float>(maxPeakDb), static_cast<float>(maxPeakDb - integrated),
               static_cast<float>(maxShort_ - minShort_)};
    // A mix's spectrum falls off towards the top; the bands follow the
    // three band levels.
    for (int k = 0; k < RefClient::kBands; ++k) {
        // With mid at -20, band 16 gives -20 - 12 - 5.6 = -37.6.
        const double base = k < 16 ? l.band[0] : k < 44 ? l.band[1] : l.band[2];
        a.band[k] = l.mixDb > -100 ? static_cast<float>(base - 12 - 0.35 * k) : -200.0f;
    }
    a.valid = true;
    return a;
}

}  // namespace qrvl
