#pragma once

// The view in an X window of its own, a child of a window the host gives us:
// what the plugin's UI shows inside a DAW. No toolkit: the host may run GTK 2,
// GTK 3 or Qt, so the window speaks Xlib on a display connection of its own
// and draws with Cairo. Everything runs on the host's UI thread, driven by
// pump(), which the host's idle callback calls.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/RetainedFrame.h"

typedef struct _XDisplay Display;
typedef struct _cairo_surface cairo_surface_t;
union _XEvent;

namespace qrvl {

class HostedPremView;

class X11ViewWindow {
public:
    // What the window asks of whoever embeds it.
    struct Callbacks {
        // The window changed its own size (the grip, the analyzer): the host
        // should make room for width x height pixels.
        std::function<void(int width, int height)> resized;
        // The view queued requests in its record (a press, a command).
        std::function<void()> requests;
    };

    // Opens a display connection and makes a child window of `parent`
    // showing `view`, at the view's frame size. Null, with the reason in
    // `why`, when the display or the parent cannot be used.
    static std::unique_ptr<X11ViewWindow> create(unsigned long parent, std::shared_ptr<HostedPremView> view,
                                                 Callbacks callbacks, std::string& why);
    ~X11ViewWindow();
    X11ViewWindow(const X11ViewWindow&) = delete;
    X11ViewWindow& operator=(const X11ViewWindow&) = delete;

    // Takes the window's pending X events, runs the view's 20 Hz tick when
    // one is due and redraws what changed. False once the window is gone
    // (its parent was destroyed under it).
    bool pump();
    // The host gives the window a new size (its own resize request).
    void setSize(int width, int height);

    unsigned long window() const { return window_; }
    int width() const { return w_; }
    int height() const { return h_; }

private:
    X11ViewWindow() = default;
    void handle(const _XEvent& e);
    void toDesign(double& x, double& y) const;
    // The view's frame is the window's size, except while the grip leads.
    void followFrame();
    void requestSize(int width, int height);
    void setHints(int width, int height, bool holdSize);
    void paint();
    // Copies the frame's `rects` to the window.
    void show(const std::vector<PixelRect>& rects);
    void afterInput();

    Display* dpy_ = nullptr;
    unsigned long window_ = 0;
    std::shared_ptr<HostedPremView> view_;
    Callbacks cb_;
    int w_ = 0, h_ = 0;
    bool gone_ = false;
    bool dirty_ = true;  // the view wants a new frame
    // What the server lost of the window's pixels and asked for again.
    std::vector<PixelRect> exposed_;
    bool mapped_ = false;
    // Pointer state: the view takes button 1 only; a double click is a
    // second press close in time and place.
    bool pressed_ = false;
    unsigned long lastPressTime_ = 0;
    int lastPressX_ = 0, lastPressY_ = 0, clicks_ = 0;
    cairo_surface_t* surface_ = nullptr;  // the window
    std::unique_ptr<class X11Upload> upload_;  // the frame's pixels as they are, where the visual takes them
    // Frames are drawn here, then what changed is copied to the window.
    RetainedFrame frame_ {true};
    std::vector<PixelRect> changed_;
    std::chrono::steady_clock::time_point nextTick_ {};
    // The size hints ask the host for our size until then.
    bool holding_ = false;
    std::chrono::steady_clock::time_point holdUntil_ {};
};

}  // namespace qrvl
