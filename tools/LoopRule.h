#pragma once

namespace qrvl {

// A player application's loop is carried out by reading its position: a
// read at or past the loop end, or this far before the loop start, sends it
// back to the start. The second allowance keeps a read taken just before a
// jump has landed from bouncing the player again.
inline constexpr double kLoopEarly = 1.0;

// A loop is in force only when its end is after its start.
inline bool RefLoopInForce(bool on, double a, double b) { return on && a < b; }
// The position read calls for a jump back to the loop start.
inline bool RefLoopDue(double pos, double a, double b) { return pos >= b || pos < a - kLoopEarly; }

}  // namespace qrvl
