#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace qrvl {

// One instance of an application that runs several at once (two windows of
// one media player, each with a player of its own) is named by the
// application's identifier and the process id of its player:
// "<identifier>#<pid>". Everything that takes an identifier takes these
// too and then means that instance's processes only; a plain identifier
// still means every process of the application.
inline constexpr char kInstanceMark = '#';

inline std::string AppInstanceId(const std::string& bundle, int pid) {
    return bundle + kInstanceMark + std::to_string(pid);
}

// Splits an instance identifier; a plain identifier gives itself and pid 0.
inline std::string AppOfInstance(const std::string& id, int* pid = nullptr) {
    if (pid) *pid = 0;
    std::size_t mark = id.rfind(kInstanceMark);
    if (mark == std::string::npos || mark == 0 || mark + 1 >= id.size()) return id;
    if (id[mark + 1] < '1' || id[mark + 1] > '9') return id;
    char* end = nullptr;
    long n = std::strtol(id.c_str() + mark + 1, &end, 10);
    if (!end || *end || n <= 0 || n > 0x3fffffff) return id;
    if (pid) *pid = static_cast<int>(n);
    return id.substr(0, mark);
}

// One running application as the desktop knows it.
struct RunningApp {
    std::string bundle;     // identifier: Flatpak id, desktop entry id or executable name
    std::string name;       // localized display name (desktop entry Name), may be empty
    bool visibleEntry = false;  // has a desktop entry that is shown in menus
    bool hasPlayer = false;     // owns an MPRIS player on the session bus
    bool hasAudio = false;      // has a playback stream on the sound server
};

// Application identity and discovery. Any thread may call it.
class AppDirectory {
public:
    virtual ~AppDirectory() = default;
    // Localized name of the application's desktop entry; empty when no
    // installed application has this identifier.
    virtual std::string displayName(const std::string& bundle) = 0;
    // At least one running process has this identifier.
    virtual bool running(const std::string& bundle) = 0;
    // Every running application, unfiltered and unsorted.
    virtual std::vector<RunningApp> runningApps() = 0;
    // The identifier of the application a process belongs to; empty if unknown.
    virtual std::string bundleOfProcess(int pid) = 0;
    // The identifier an application id read elsewhere (a Flatpak id from the
    // sound server) stands for here.
    virtual std::string identify(const std::string& id) { return id; }
    // Process ids of the application's running processes; of an instance's
    // own processes for an instance identifier.
    virtual std::vector<int> processesOf(const std::string& bundle) = 0;
    // Player process ids of an application that runs several instances,
    // oldest first; none when it runs one or none.
    virtual std::vector<int> instancesOf(const std::string& bundle) { (void)bundle; return {}; }
};

}  // namespace qrvl
