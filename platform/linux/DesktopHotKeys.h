#pragma once

#include "platform/HotKeys.h"
#include "platform/linux/PortalShortcuts.h"
#include "platform/linux/X11HotKeys.h"

namespace qrvl {

// The five global shortcuts from whatever the desktop offers, in this order:
// its global shortcuts portal; on an X11 session our own grabs on the root
// window; else none (the user binds the remote commands instead).
class DesktopHotKeys final : public HotKeys {
public:
    void registerKeys(Handler handler, Settled settled) override;

private:
    void fallBack();

    Handler handler_;
    Settled settled_;
    PortalShortcuts portal_;
    X11HotKeys x11_;
    bool portalBound_ = false;  // the portal gave at least one key
};

}  // namespace qrvl
