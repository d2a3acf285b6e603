#pragma once

#include <gio/gio.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/ScriptBridge.h"

namespace qrvl {

struct PlayerReport;

// The player scripts carried out over MPRIS. Each known script text (see
// ScriptForms.h) becomes the D-Bus calls that do the same on the player
// whose identity is the bundle; the answer is the text the script would have
// returned. Runs on the script queue only: every call is synchronous, with a
// timeout, on a private session-bus connection opened on first use.
class MprisBridge final : public ScriptBridge {
public:
    // Error numbers, as the scripted players report them.
    static constexpr int kNotRunning = -600;    // no such player on the bus
    static constexpr int kTimedOut = -1712;     // the player did not answer in time
    static constexpr int kCantGet = -1728;      // no current track, or no such track
    static constexpr int kNotUnderstood = -1708;  // the player lacks the method
    static constexpr int kSyntax = -2741;       // not one of our script texts

    explicit MprisBridge(int timeoutMs = 1500);
    ~MprisBridge() override;
    MprisBridge(const MprisBridge&) = delete;
    MprisBridge& operator=(const MprisBridge&) = delete;

    Result run(const std::string& bundle, const std::string& body) override;

private:
    struct Track;
    GDBusConnection* bus();
    // The unique bus name of the bundle's player; empty when none is on the bus.
    std::string playerOf(const std::string& bundle);
    bool launch(const std::string& bundle);
    Result call(const std::string& player, const char* method, GVariant* args);
    Result readReport(const std::string& player, PlayerReport& report, Track& track);
    Result setPosition(const std::string& player, double seconds);
    Result fail(int code, const std::string& bundle, const std::string& why);

    std::mutex mutex_;  // one script at a time, even if someone calls off the queue
    GDBusConnection* bus_ = nullptr;
    std::map<std::string, std::string> identities_;  // unique name -> player identity
    int timeoutMs_;
};

}  // namespace qrvl
