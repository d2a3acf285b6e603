/*
 * Grabs Ctrl+Alt with five keys on the X root window and passes each press to a handler by id.
 * registerKeys opens a display connection of its own, grabs key by key and adds the connection's
 * descriptor to the GLib main loop, which then calls Impl::readable when events arrive. A key that
 * another client holds is skipped and the rest still work.
 */
#include "platform/linux/X11HotKeys.h"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <string>

#include "platform/Log.h"

namespace qrvl {

namespace {

// Key codes of the keys by position (evdev + 8), whatever the layout prints
// on them: 1, 2, 3, M, B.
struct Key {
    int code;
    // Ids run from 1 to 5 without gaps, because id - 1 indexes Impl::grabbed.
    int id;
    const char* label;
};
constexpr Key kKeys[] = {{10, 1, "1"}, {11, 2, "2"}, {12, 3, "3"}, {58, 4, "M"}, {56, 5, "B"}};

// Caps Lock and Num Lock must not stop a hot key from working.
constexpr unsigned kBase = ControlMask | Mod1Mask;
// X matches a grab's modifiers exactly, so each key is grabbed four times, once per lock
// combination.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Global because an X error handler gets no user data. Returning from recordError also avoids
// Xlib's default handler, which ends the process.
int gGrabError = 0;
int recordError(Display*, XErrorEvent* e) {
    gGrabError = e->error_code;
    return 0;
}

}  // namespace

struct X11HotKeys::Impl {
    Display* display = nullptr;
    guint watch = 0;
    Handler handler;
    bool grabbed[5] = {false, false, false, false, false};

    static gboolean readable(int, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Empties the whole queue, since Xlib may read several events at once and the descriptor
        // does not signal those already read.
        while (XPending(self->display) > 0) {
            XEvent ev;
            XNextEvent(self->display, &ev);
            if (ev.type != KeyPress) continue;
            for (const Key& k : kKeys)
                if (static_cast<int>(ev.xkey.keycode) == k.code && (ev.xkey.state & kBase) == kBase) {
                    if (self->handler) self->handler(k.id);
                    break;
                }
        }
        return G_SOURCE_CONTINUE;
    }
};

X11HotKeys::X11HotKeys() : impl_(std::make_unique<Impl>()) {}

X11HotKeys::~X11HotKeys() {
    // The watch goes first: its callback uses both the display and the raw Impl pointer. Closing
    // the connection releases the grabs.
    if (impl_->watch) g_source_remove(impl_->watch);
    if (impl_->display) XCloseDisplay(impl_->display);
}

int X11HotKeys::registerKeys(Handler handler) {
    impl_->handler = std::move(handler);
    if (!impl_->display) impl_->display = XOpenDisplay(nullptr);
    if (!impl_->display) {
        RefMuteLog("hot keys: no X display, so Ctrl+Alt+1, 2, 3, M and B are not available");
        return 0;
    }
    Display* d = impl_->display;
    Window root = DefaultRootWindow(d);
    int registered = 0;
    for (const Key& k : kKeys) {
        // A grab another client holds fails with BadAccess, reported later;
        // the sync makes each key's answer arrive before the next.
        XSync(d, False);
        gGrabError = 0;
        // The handler is process-wide, so it is swapped in only between the two syncs: earlier
        // errors go to the previous one, and all errors from these grabs land here.
        XErrorHandler previous = XSetErrorHandler(recordError);
        for (unsigned lock : kLockVariants)
            XGrabKey(d, k.code, kBase | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        XSetErrorHandler(previous);
        if (gGrabError) {
            // Some of the four grabs may have succeeded; dropping them all leaves the key either
            // fully ours or not at all.
            for (unsigned lock : kLockVariants) XUngrabKey(d, k.code, kBase | lock, root);
            RefMuteLog(std::string("hot keys: Ctrl+Alt+") + k.label + " is taken by another program; skipped");
            continue;
        }
        impl_->grabbed[k.id - 1] = true;
        ++registered;
    }
    XFlush(d);
    if (!impl_->watch)
        impl_->watch = g_unix_fd_add(ConnectionNumber(d), G_IO_IN, &Impl::readable, impl_.get());
    return registered;
}

bool X11HotKeys::grabbed(int id) const { return id >= 1 && id <= 5 && impl_->grabbed[id - 1]; }

}  // namespace qrvl
