#pragma once

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Apps.h"

namespace qrvl {

// Application identity and discovery on Linux. An application's identifier
// is its Flatpak id, else the id of the desktop entry that starts its
// executable, else the executable's name; a process that owns an MPRIS
// player is named as that player is (DesktopEntry, else its bus name), so
// that the identifier picked from the menu is the one the now-playing helper
// reports. Browser helper processes report as their browser. An
// application with several players (two mpv windows) is offered as one
// source per player, named "<identifier>#<player pid>" (see Apps.h).
//
// Queries are answered from snapshots: the desktop entries (reloaded every
// minute) and the MPRIS players (refreshed every second) are gathered on a
// thread of this object's own, so that a player that hangs on the bus never
// holds up a caller on the main thread; the process table is read from /proc
// at most twice a second. Any thread may call.
class LinuxApps final : public AppDirectory {
public:
    // Process ids that have a playback stream on the sound server. The
    // capture engine, which watches PipeWire, installs one; until then
    // audio streams count for nothing. Called on the caller's thread of
    // runningApps(), so it must be cheap and thread-safe.
    using AudioStreams = std::function<std::vector<int>()>;

    LinuxApps();
    ~LinuxApps() override;
    LinuxApps(const LinuxApps&) = delete;
    LinuxApps& operator=(const LinuxApps&) = delete;

    std::string displayName(const std::string& bundle) override;
    bool running(const std::string& bundle) override;
    std::vector<RunningApp> runningApps() override;
    std::string bundleOfProcess(int pid) override;
    std::string identify(const std::string& id) override;
    std::vector<int> processesOf(const std::string& bundle) override;
    std::vector<int> instancesOf(const std::string& bundle) override;

    void setAudioStreams(AudioStreams source);

    // Waits (at most `seconds`) until the first player snapshot exists.
    bool waitReady(double seconds);

    struct Entry {
        std::string id;    // without ".desktop"
        std::string name;  // localized Name
        bool visible = false;
    };
    struct Player {
        std::string busName, unique, identity, identityName;
        int pid = -1;
    };
    struct Proc {
        int ppid = 0;
        std::string exe, cmdline;
        std::string flatpak;  // the sandbox's application: Flatpak id or snap name
        std::string display, wayland;  // its DISPLAY and WAYLAND_DISPLAY: the desktop session it runs in
        unsigned long long start = 0;  // start time, to notice a reused pid
    };

private:
    struct Catalog {
        std::map<std::string, Entry> byId;            // desktop entry id -> entry
        std::map<std::string, std::string> byExe;     // executable name -> desktop entry id
        std::map<std::string, std::string> byFolded;  // normalized id -> desktop entry id
    };

    void worker();
    void refreshPlayers(GDBusConnection* bus);
    static std::shared_ptr<const Catalog> loadCatalog();
    std::shared_ptr<const Catalog> catalog();
    std::vector<Player> players();
    // pid -> identifier of every process of ours; refreshed at most every 0.5 s.
    std::map<int, std::string> processIds();
    // Whether a process runs in this program's desktop session (same X
    // display or Wayland socket); true for any when we have neither.
    bool inOurSession(int pid);
    std::string identityOf(int pid, const std::map<int, Proc>& procs, const Catalog& cat,
                           const std::map<int, std::string>& playerPids, int depth) const;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool ready_ = false;
    std::shared_ptr<const Catalog> catalog_;
    double catalogAt_ = -1e9;
    std::vector<Player> players_;
    std::map<std::string, Player> playerCache_;  // unique name -> what we learnt once
    AudioStreams audio_;

    std::mutex procMutex_;
    std::map<int, Proc> procs_;
    std::map<int, std::string> procIds_;
    double procsAt_ = -1e9;

    std::thread thread_;
};

}  // namespace qrvl
