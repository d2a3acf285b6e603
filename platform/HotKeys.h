#pragma once

#include <array>
#include <functional>
#include <string>

namespace qrvl {

// System-wide shortcuts for the five actions, ids 1 to 5: side A, side B,
// side C, the mono check and the A/B toggle (Control+Alt with the keys 1, 2,
// 3, M and B where the program picks the keys itself). The handler runs on
// the main thread. Where the desktop offers no way to have them, users bind
// the program's remote commands in their desktop's own keyboard settings.
class HotKeys {
public:
    // What stands behind the shortcuts.
    enum class Kind {
        Portal,  // the desktop's global shortcuts portal: the desktop picks the keys
        X11,     // our own grabs on the X root window
        None,    // nothing: only the remote commands
    };
    struct Bound {
        Kind kind = Kind::None;
        // The keys as the desktop shows them, per id (index id - 1); empty
        // where the action has none.
        std::array<std::string, 5> triggers;
    };
    using Handler = std::function<void(int id)>;
    using Settled = std::function<void(const Bound&)>;

    virtual ~HotKeys() = default;
    // Registers the five actions. `settled` runs on the main thread once it
    // is known what the desktop gave (at once, or when the portal has
    // answered) and again whenever the desktop changes the keys.
    virtual void registerKeys(Handler handler, Settled settled) = 0;
};

}  // namespace qrvl
