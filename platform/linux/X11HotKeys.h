#pragma once

#include <memory>

#include "platform/HotKeys.h"

namespace qrvl {

// The global hot keys on X11: passive grabs on the root window of keys by
// their physical position (X key codes of the 1, 2, 3, M and B keys), with
// Control+Alt, also while Caps Lock or Num Lock is on. The X connection is
// watched from the GLib main loop, so the handler runs on the main thread.
// Works in X11 sessions and for X11 windows under XWayland.
class X11HotKeys final {
public:
    X11HotKeys();
    using Handler = HotKeys::Handler;
    ~X11HotKeys();
    // Returns how many of the five keys were grabbed; keys another program
    // holds are skipped.
    int registerKeys(Handler handler);
    // Whether the key with this id (1 to 5) is ours.
    bool grabbed(int id) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qrvl
