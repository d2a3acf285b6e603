#pragma once

#include <string>
#include <vector>

namespace qrvl {

// Display name of an application: its desktop entry's localized name, or the
// identifier itself when no installed application has it ("" for "").
std::string RefAppName(const std::string& bundle);
// How the source menu offers it: for one of several instances of an
// application, the application's name and the song that instance has open
// ("mpv Media Player – Tone 440"), else its name and number.
std::string RefSourceName(const std::string& bundle);
// Said after an application's name where it is chosen but not running.
inline constexpr const char* kRefNotOpen = "  \u00b7  not open";

// A non-empty identifier that at least one running process has.
bool Running(const std::string& bundle);

// The running applications offered as sources, sorted by display name
// without regard to case: our own program, file managers and DAWs are left
// out, since they cannot be references.
std::vector<std::string> RefOpenApps();

// The filtering and sorting of RefOpenApps on a given list (for tests and
// for callers that already hold the list).
struct RunningApp;
std::vector<std::string> RefOpenAppsOf(const std::vector<RunningApp>& apps);
bool RefIsExcludedSource(const std::string& bundle);

}  // namespace qrvl
