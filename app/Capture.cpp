// What the controller reads and writes of the capture engine's taps: the
// publisher's gains and side A's levels, the presses' "heard", the live
// analyzers' resets. Without a sound server there are no taps at all.

#include "app/AppDelegate.h"
#include "audio/RefMuter.h"

namespace qrvl {

namespace {
RefMuter::Tap* tapOf(RefMuter* muter, const std::string& bundle) {
    if (!muter || bundle.empty()) return nullptr;
    auto it = muter->taps.find(bundle);
    return it == muter->taps.end() ? nullptr : it->second.get();
}
}  // namespace

float AppDelegate::tapPeakOf(const std::string& bundle) {
    RefMuter::Tap* t = tapOf(_muter.get(), bundle);
    return t ? t->peakHold.load(std::memory_order_relaxed) : 0.0f;
}

bool AppDelegate::tapLevels(const std::string& bundle, double& full, std::array<double, 3>& bands) {
    RefMuter::Tap* t = tapOf(_muter.get(), bundle);
    if (!t) return false;
    full = t->meter.full.load(std::memory_order_relaxed);
    bands = {t->meter.low.load(std::memory_order_relaxed), t->meter.mid.load(std::memory_order_relaxed),
             t->meter.high.load(std::memory_order_relaxed)};
    return true;
}

void AppDelegate::setTapGain(const std::string& bundle, float linear) {
    if (RefMuter::Tap* t = tapOf(_muter.get(), bundle)) t->gain.store(linear, std::memory_order_relaxed);
}

void AppDelegate::resetLiveAnalysis(const std::string& bundle) {
    if (_muter) _muter->resetAnalysis(bundle);
}

// An application counts as heard while its tap's decaying peak is at least
// 0.001 (-60 dBFS); without a tap it is silent.
bool AppDelegate::heard(const std::string& bundle) { return tapPeakOf(bundle) >= 0.001f; }

}  // namespace qrvl
