/*
 * Resets and copies one set of measured levels field by field with relaxed atomics; no order holds
 * between the fields, so a reader that sees `valid` true may still pair it with older levels.
 */
#include "measure/AnaOut.h"

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

AnaOut::AnaOut() {
    // The array has no initializer in the class, and 0 would read as a real level of 0 dB.
    for (auto& b : bands) b.store(kNone, kRelaxed);
}

// Runs on the audio thread (reset) or the main thread (held copies).
void AnaOut::clear() {
    integrated.store(kNone, kRelaxed);
    shortTerm.store(kNone, kRelaxed);
    truePeak.store(kNone, kRelaxed);
    plr.store(kNone, kRelaxed);
    lra.store(kNone, kRelaxed);
    for (auto& b : bands) b.store(kNone, kRelaxed);
    valid.store(false, kRelaxed);
}

void AnaOut::copyFrom(const AnaOut& from) {
    integrated.store(from.integrated.load(kRelaxed), kRelaxed);
    shortTerm.store(from.shortTerm.load(kRelaxed), kRelaxed);
    truePeak.store(from.truePeak.load(kRelaxed), kRelaxed);
    plr.store(from.plr.load(kRelaxed), kRelaxed);
    lra.store(from.lra.load(kRelaxed), kRelaxed);
    for (int j = 0; j < kBands; ++j) bands[j].store(from.bands[j].load(kRelaxed), kRelaxed);
    valid.store(from.valid.load(kRelaxed), kRelaxed);
}
