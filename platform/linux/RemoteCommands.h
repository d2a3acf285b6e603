#pragma once

#include <string>
#include <vector>

namespace qrvl {

// The program's name on the session bus (GApplication id, desktop entry id).
inline constexpr const char* kAppId = "audio.qrvl.premium.app";

// Remote commands: a second launch with one of these options hands the
// action to the running instance over the session bus (a GApplication
// action) and ends at once. Users bind them as custom shortcuts where the
// desktop gives a program no global keys of its own.
struct RemoteAction {
    const char* option;  // on the command line
    const char* action;  // the application's action
};
inline constexpr RemoteAction kRemoteActions[] = {
    {"--press-a", "press-a"}, {"--press-b", "press-b"}, {"--press-c", "press-c"},
    {"--toggle-ab", "toggle-ab"}, {"--mono", "mono"},   {"--match", "match"},
    {"--blind", "blind"},     {"--auto", "auto"},       {"--note", "note"},
};

// The actions the command line asks for, in their order; empty for a
// normal launch.
std::vector<std::string> QRVLRemoteActions(int argc, char** argv);

// Hands the actions to the running instance. Returns the exit status: 0
// when it took them all; 1 when none runs or it did not answer, with the
// reason on standard error.
int QRVLSendRemote(const std::vector<std::string>& actions);

}  // namespace qrvl
