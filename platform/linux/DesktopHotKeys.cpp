#include "platform/linux/DesktopHotKeys.h"

#include <cstdlib>

#include "platform/linux/RemoteCommands.h"

namespace qrvl {

namespace {

// The actions in id order (1 to 5), with the keys we would pick ourselves,
// written as the desktop portal takes triggers ("CTRL+ALT+1").
std::vector<PortalShortcuts::Action> portalActions() {
    return {
        {"press-a", "Put A (your mix) on air", "CTRL+ALT+1"},
        {"press-b", "Put reference B on air", "CTRL+ALT+2"},
        {"press-c", "Put reference C on air", "CTRL+ALT+3"},
        {"mono", "Mono check on or off", "CTRL+ALT+m"},
        {"toggle-ab", "Switch between A and B", "CTRL+ALT+b"},
    };
}

HotKeys::Bound boundOf(HotKeys::Kind kind, const std::vector<std::string>& triggers) {
    HotKeys::Bound b;
    b.kind = kind;
    for (std::size_t i = 0; i < b.triggers.size() && i < triggers.size(); ++i) b.triggers[i] = triggers[i];
    return b;
}

bool anyOf(const std::vector<std::string>& triggers) {
    for (const std::string& t : triggers)
        if (!t.empty()) return true;
    return false;
}

// A Wayland session, where grabs on the X root window reach us only while an
// X11 window has the focus.
bool waylandSession() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (wayland && *wayland) || (type && std::string(type) == "wayland");
}

}  // namespace

void DesktopHotKeys::registerKeys(Handler handler, Settled settled) {
    handler_ = std::move(handler);
    settled_ = std::move(settled);
    portal_.start(
        kAppId, portalActions(),
        [this](int index) {
            if (handler_) handler_(index + 1);
        },
        [this](bool ok, const PortalShortcuts::Triggers& triggers) {
            portalBound_ = ok && anyOf(triggers);
            if (portalBound_) {
                if (settled_) settled_(boundOf(Kind::Portal, triggers));
                return;
            }
            // A session without keys yet stays open: the user may still bind
            // them in the desktop's settings (ShortcutsChanged).
            fallBack();
        },
        [this](const PortalShortcuts::Triggers& triggers) {
            if (!anyOf(triggers) && !portalBound_) return;
            portalBound_ = true;
            if (settled_) settled_(boundOf(Kind::Portal, triggers));
        });
}

void DesktopHotKeys::fallBack() {
    if (!waylandSession() && x11_.registerKeys(handler_) > 0) {
        std::vector<std::string> triggers;
        const char* keys[] = {"1", "2", "3", "M", "B"};
        for (int i = 0; i < 5; ++i) triggers.push_back(x11_.grabbed(i + 1) ? std::string("Ctrl+Alt+") + keys[i] : "");
        if (settled_) settled_(boundOf(Kind::X11, triggers));
        return;
    }
    if (settled_) settled_(Bound {});
}

}  // namespace qrvl
