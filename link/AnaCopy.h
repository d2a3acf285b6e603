#pragma once

// One analyzer's published results as the UI state record holds them: the
// five summary values in the analyzer's order, then the 64 bands.

#include "link/RefClient.h"
#include "measure/AnaOut.h"

namespace qrvl {

inline void RefCopyAnalysis(const AnaOut& from, RefClient::AnaValues& to) {
    to.value[0] = from.integrated.load(std::memory_order_relaxed);
    to.value[1] = from.shortTerm.load(std::memory_order_relaxed);
    to.value[2] = from.truePeak.load(std::memory_order_relaxed);
    to.value[3] = from.plr.load(std::memory_order_relaxed);
    to.value[4] = from.lra.load(std::memory_order_relaxed);
    for (int i = 0; i < AnaOut::kBands; ++i) to.band[i] = from.bands[i].load(std::memory_order_relaxed);
    to.valid = from.valid.load();
}

}  // namespace qrvl
