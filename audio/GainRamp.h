#pragma once

namespace qrvl {

// Every gain change the listener hears (a tap going on or off air, a match
// gain, the plugin fading the DAW) moves by this fraction of the remaining
// difference per frame, so a switch sounds the same on every side: about
// 10 ms to settle at 48 kHz (70 ms to within -60 dB), quick enough for a
// switch, slow enough to click neither on nor off.
inline constexpr float kRampStep = 0.002f;

}  // namespace qrvl
