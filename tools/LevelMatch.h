#pragma once

#include <array>
#include <string>

namespace qrvl {

// Level matching of A, B and C (index 0, 1, 2) on their held loudness.
// Loudness is in LUFS with anything below -100 meaning "none", gains in dB.

// A held value needs this many readings above the gate before it counts:
// 100 readings at the publisher's 25 a second are 4 s of listening.
inline constexpr int kMeasuredTicks = 99;
// The first readings of a song only count; later ones move the held value
// this fraction of the way, which keeps it a slow average over the song.
inline constexpr int kHoldStart = 25;
inline constexpr double kHoldStep = 0.02;
// Readings at or below the absolute gate of loudness measurement are silence.
inline constexpr double kHoldGate = -70.0;
// Matching never turns a side down further than this.
inline constexpr double kMatchFloor = -30.0;

struct HeldLevels {
    std::array<double, 3> held {-200.0, -200.0, -200.0};
    std::array<int, 3> ticks {0, 0, 0};
};

// Held long enough, and above the "none" level.
bool RefMeasured(double held, int ticks);
// One reading `v` of a side into its held value and reading count.
void RefHoldStep(double& held, int& ticks, double v);
// The gains that bring every measured side down to the quietest measured
// one, never below the floor; 0 for the sides not measured (and for all of
// them when none is).
std::array<double, 3> RefMatchGains(const HeldLevels& h);
// The one-line summary of the tools panel: "Matched · B loudest · A -5.0 ·
// C -2.0". In a blind test the sides are named by their tile ("1".."3"),
// listed in tile order; `map` is tile -> side.
std::string RefMatchSummary(const HeldLevels& h, bool matchOn, bool blind, const std::array<int, 3>& map);

}  // namespace qrvl
