#pragma once

#include <functional>

namespace qrvl {

// System-wide hot keys: Control+Alt with the keys 1, 2, 3, M and B by their
// position on the keyboard, ids 1 to 5 in that order. The handler runs on the
// main thread. Keys another program holds are skipped; without a display
// server that supports grabs there are no hot keys at all.
class HotKeys {
public:
    using Handler = std::function<void(int id)>;
    virtual ~HotKeys() = default;
    // Returns how many of the five keys were registered.
    virtual int registerKeys(Handler handler) = 0;
};

}  // namespace qrvl
