#pragma once

#include <string>
#include <vector>

namespace qrvl {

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
    // Process ids of the application's running processes.
    virtual std::vector<int> processesOf(const std::string& bundle) = 0;
};

}  // namespace qrvl
