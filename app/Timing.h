#pragma once

namespace qrvl {

// A plugin counts as alive while its status lines are this fresh; while it
// is, side A is the DAW even when an application was picked for it.
inline constexpr double kPluginAlive = 1.5;

}  // namespace qrvl
