/*
 * Keeps a slow average of each side's loudness and turns the averages into gains and a summary
 * line. Readings enter through RefHoldStep, and RefMeasured then decides which sides take part, so
 * the gains and the summary agree on what has been measured.
 */
#include "tools/LevelMatch.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace qrvl {
namespace {

// Levels below this are "no level" throughout the program.
constexpr double kNone = -100.0;

}  // namespace

bool RefMeasured(double held, int ticks) { return held > kNone && ticks > kMeasuredTicks; }

void RefHoldStep(double& held, int& ticks, double v) {
    // Written as a negated comparison so that a NaN reading is dropped too.
    if (!(v > kHoldGate)) return;
    int before = ticks;
    if (ticks < 1000000000) ++ticks;  // "measured" only needs it above 99
    // The 26th reading sets a still empty held value outright, and later ones move it 2% of the
    // gap: from -20, a reading of -10 gives -19.8.
    if (before < kHoldStart) return;
    held = held < kNone ? v : held + (v - held) * kHoldStep;
}

std::array<double, 3> RefMatchGains(const HeldLevels& h) {
    std::array<double, 3> gains {0.0, 0.0, 0.0};
    bool any = false;
    double target = 0;
    for (int s = 0; s < 3; ++s) {
        if (!RefMeasured(h.held[s], h.ticks[s])) continue;
        if (!any || h.held[s] < target) target = h.held[s];
        any = true;
    }
    if (!any) return gains;
    // With -9, -14 and -12 held the target is -14, and the gains are -5, 0 and -2.
    for (int s = 0; s < 3; ++s)
        if (RefMeasured(h.held[s], h.ticks[s])) gains[s] = std::max(target - h.held[s], kMatchFloor);
    return gains;
}

std::string RefMatchSummary(const HeldLevels& h, bool matchOn, bool blind, const std::array<int, 3>& map) {
    int count = 0, loudest = -1;
    for (int s = 0; s < 3; ++s) {
        if (!RefMeasured(h.held[s], h.ticks[s])) continue;
        ++count;
        // On a tie the earlier side stays the loudest.
        if (loudest < 0 || h.held[s] > h.held[loudest]) loudest = s;
    }
    if (count < 2) return matchOn || count == 1 ? "Measuring…" : "Play two sides";

    auto name = [&](int side) -> std::string {
        if (!blind) return side == 0 ? "A" : side == 1 ? "B" : "C";
        for (int i = 0; i < 3; ++i)
            if (map[static_cast<std::size_t>(i)] == side) return std::to_string(i + 1);
        return "?";
    };
    std::vector<int> order {0, 1, 2};
    if (blind) order.assign(map.begin(), map.end());

    std::string out = matchOn ? "Matched · " : "";
    out += name(loudest) + " loudest";
    for (int s : order) {
        if (s < 0 || s > 2 || s == loudest || !RefMeasured(h.held[s], h.ticks[s])) continue;
        char diff[48];
        std::snprintf(diff, sizeof diff, " %.1f", h.held[s] - h.held[loudest]);
        out += " · " + name(s) + diff;
    }
    return out;
}

}  // namespace qrvl
