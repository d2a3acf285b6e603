#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qrvl {

// Global shortcuts through the XDG desktop portal
// (org.freedesktop.portal.GlobalShortcuts, offered by KDE Plasma, GNOME 48
// and later, Hyprland): one session with our actions and their preferred
// keys; the desktop (or the user, in its dialog) decides which keys they
// get. Everything runs on the main context of the thread that calls start().
class PortalShortcuts {
public:
    struct Action {
        std::string id;           // the name the portal reports on activation
        std::string description;  // what the desktop shows the user
        std::string preferred;    // the preferred trigger, as the portal writes keys ("CTRL+ALT+m")
    };
    // The keys the desktop shows per action (in the order of start()'s
    // actions), empty where an action has none.
    using Triggers = std::vector<std::string>;
    // Called once: true with the bound keys once the session has them, false
    // when there is no portal or it refused (the reason is logged).
    using Done = std::function<void(bool ok, const Triggers& triggers)>;
    using Activated = std::function<void(int index)>;  // index into start()'s actions
    using Changed = std::function<void(const Triggers& triggers)>;  // the desktop rebound them

    PortalShortcuts();
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // The application id the desktop files the shortcuts under.
    void start(const std::string& appId, std::vector<Action> actions, Activated activated, Done done,
               Changed changed);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qrvl
