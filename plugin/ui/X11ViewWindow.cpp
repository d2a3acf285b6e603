#include "plugin/ui/X11ViewWindow.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/HostedPremView.h"
#include "ui/QRVLPremView.h"
#include "ui/ScaleView.h"

// Xlib last: its macros (None, Bool, Status, True) would reach the view's
// headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>

#include "platform/linux/X11Background.h"
#include "platform/linux/X11Upload.h"

namespace qrvl {

namespace {

// The view's refresh: 20 frames a second, as in every other host of it.
constexpr std::chrono::milliseconds kTickPeriod {50};
// A second press within this time and distance is a double click (the
// usual desktop defaults).
constexpr unsigned long kDoubleClickMs = 400;
constexpr int kDoubleClickPx = 4;
// The grip's smallest scale, as the view clamps it.
constexpr double kMinScale = 0.6;
// How long a host gets to make the room the UI asked for.
constexpr std::chrono::milliseconds kHoldSize {600};

// X errors are reported to one process-wide handler. The host owns that
// handler; an error of ours (a parent the host already destroyed, a window
// gone under a draw) must neither end the host nor reach its handler. While
// one of our entry points runs, errors on our own connection are swallowed
// and remembered; everything else goes on to the host's handler. The host
// calls us on its UI thread, so its own X calls never interleave with ours.
Display* gTrapDisplay = nullptr;
XErrorHandler gHostHandler = nullptr;
int gTrapped = 0;

int trapError(Display* d, XErrorEvent* e) {
    if (d == gTrapDisplay) {
        gTrapped = e->error_code;
        return 0;
    }
    return gHostHandler ? gHostHandler(d, e) : 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : outer_(gTrapDisplay != nullptr) {
        if (outer_) return;
        gTrapDisplay = d;
        gTrapped = 0;
        gHostHandler = XSetErrorHandler(trapError);
    }
    // Waits for the server to have judged every request made inside, then
    // gives the host its handler back. The error code, 0 when none.
    int end() {
        if (outer_ || !gTrapDisplay) return gTrapped;
        XSync(gTrapDisplay, False);
        XSetErrorHandler(gHostHandler);
        gTrapDisplay = nullptr;
        gHostHandler = nullptr;
        return gTrapped;
    }
    ~ErrorTrap() { end(); }

private:
    bool outer_;
};

}  // namespace

std::unique_ptr<X11ViewWindow> X11ViewWindow::create(unsigned long parent, std::shared_ptr<HostedPremView> view,
                                                     Callbacks callbacks, std::string& why) {
    if (!view) {
        why = "no view to show";
        return nullptr;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        const char* name = std::getenv("DISPLAY");
        why = std::string("cannot open the X display \"") + (name ? name : "") + "\"";
        return nullptr;
    }
    std::unique_ptr<X11ViewWindow> w(new X11ViewWindow());
    w->dpy_ = dpy;
    w->view_ = std::move(view);
    w->cb_ = std::move(callbacks);
    QRVLPremView& v = w->view_->view();
    w->w_ = std::max(1, static_cast<int>(std::lround(v.frameWidth())));
    w->h_ = std::max(1, static_cast<int>(std::lround(v.frameHeight())));

    const int screen = DefaultScreen(dpy);
    {
        ErrorTrap trap(dpy);
        XWindowAttributes pa;
        if (!parent || !XGetWindowAttributes(dpy, parent, &pa) || trap.end()) {
            why = "the host's parent window " + std::to_string(parent) + " does not exist";
            return nullptr;
        }
    }
    {
        ErrorTrap trap(dpy);
        // The default visual and its colormap, whatever the parent's depth
        // (a composited host may give us a 32-bit parent).
        XSetWindowAttributes a {};
        a.colormap = DefaultColormap(dpy, screen);
        a.border_pixel = 0;
        a.background_pixel = viewBackgroundPixel(dpy, screen);
        a.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                       ButtonMotionMask;
        w->window_ = XCreateWindow(dpy, parent, 0, 0, static_cast<unsigned>(w->w_), static_cast<unsigned>(w->h_),
                                   0, DefaultDepth(dpy, screen), InputOutput, DefaultVisual(dpy, screen),
                                   CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &a);
        XStoreName(dpy, w->window_, "Tessaway Quorvel");
        // What desktop tools (and the tests) find the UI's window by.
        if (XClassHint* cls = XAllocClassHint()) {
            cls->res_name = const_cast<char*>("tessaway-quorvel-ui");
            cls->res_class = const_cast<char*>("Tessaway Quorvel");
            XSetClassHint(dpy, w->window_, cls);
            XFree(cls);
        }
        w->setHints(w->w_, w->h_, false);
        XMapWindow(dpy, w->window_);
        if (trap.end() || !w->window_) {
            why = "cannot make a window inside the host's window";
            w->window_ = 0;
            return nullptr;
        }
    }
    w->surface_ = cairo_xlib_surface_create(dpy, w->window_, DefaultVisual(dpy, screen), w->w_, w->h_);
    w->upload_ = std::make_unique<X11Upload>(dpy, w->window_, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen));

    // Repaints come from pump(), never from inside the view's calls.
    v.onNeedsDisplay = [raw = w.get()] { raw->dirty_ = true; };
    v.setInWindow(true);
    // The analyzer changes the design height: the width stays, the height
    // follows, the way the program's window keeps its width.
    w->view_->heightChanged = [raw = w.get()] {
        QRVLPremView& pv = raw->view_->view();
        const double scale = raw->w_ / raw->view_->designWidth();
        const int nw = raw->w_;
        const int nh = static_cast<int>(std::lround(pv.designHeight() * scale));
        pv.setFrameSize(nw, nh);
        raw->requestSize(nw, nh);
    };
    w->nextTick_ = std::chrono::steady_clock::now();
    return w;
}

X11ViewWindow::~X11ViewWindow() {
    if (view_) {
        QRVLPremView& v = view_->view();
        v.onNeedsDisplay = nullptr;
        v.setInWindow(false);
        view_->heightChanged = nullptr;
    }
    if (surface_) cairo_surface_destroy(surface_);
    if (dpy_) {
        {
            ErrorTrap trap(dpy_);
            upload_.reset();  // its shared memory and GC, while the display is open
            if (window_ && !gone_) XDestroyWindow(dpy_, window_);
        }
        XCloseDisplay(dpy_);
    }
}

void X11ViewWindow::setHints(int width, int height, bool holdSize) {
    // Embedding toolkits read the base size as the size to make room for and
    // the minimum as the size they must give. GTK's socket only grows its
    // window for a larger minimum, so while the grip (or the analyzer) asks
    // for more room the minimum is that size; once the host has had time to
    // follow, it drops back to the grip's smallest scale, so the user can
    // make the host's window smaller again.
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    hints->flags = PMinSize | PBaseSize;
    hints->base_width = width;
    hints->base_height = height;
    hints->min_width = holdSize ? width : static_cast<int>(std::lround(view_->designWidth() * kMinScale));
    hints->min_height = holdSize ? height : static_cast<int>(std::lround(view_->designHeight() * kMinScale));
    XSetWMNormalHints(dpy_, window_, hints);
    XFree(hints);
    holding_ = holdSize;
    if (holdSize) holdUntil_ = std::chrono::steady_clock::now() + kHoldSize;
}

void X11ViewWindow::requestSize(int width, int height) {
    if (width < 1 || height < 1) return;
    if (!gone_) {
        ErrorTrap trap(dpy_);
        setHints(width, height, true);
        XResizeWindow(dpy_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(dpy_);
    }
    if (cb_.resized) cb_.resized(width, height);
}

void X11ViewWindow::setSize(int width, int height) {
    if (width < 1 || height < 1 || gone_) return;
    ErrorTrap trap(dpy_);
    setHints(width, height, false);
    XResizeWindow(dpy_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(dpy_);
}

void X11ViewWindow::followFrame() {
    QRVLPremView& v = view_->view();
    if (v.drag() == 40) return;
    if (std::lround(v.frameWidth()) != w_ || std::lround(v.frameHeight()) != h_) v.setFrameSize(w_, h_);
}

void X11ViewWindow::toDesign(double& x, double& y) const {
    // While the grip leads, the view's frame is the size the window is
    // becoming: pointer positions are measured against it, so the corner
    // under the pointer stays under the pointer.
    const QRVLPremView& v = view_->view();
    double w = w_, h = h_;
    if (v.drag() == 40) {
        w = v.frameWidth();
        h = v.frameHeight();
    }
    ScaleView::toDesign(w, h, view_->designWidth(), view_->designHeight(), x, y);
}

void X11ViewWindow::afterInput() {
    dirty_ = true;
    if (cb_.requests) cb_.requests();
}

void X11ViewWindow::handle(const XEvent& e) {
    switch (e.type) {
    case Expose:
        exposed_.push_back({e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height});
        break;
    case MapNotify:
        mapped_ = true;
        dirty_ = true;
        break;
    case UnmapNotify:
        mapped_ = false;
        exposed_.clear();  // mapping again exposes the whole window
        break;
    case DestroyNotify:
        if (e.xdestroywindow.window == window_) gone_ = true;
        break;
    case ConfigureNotify:
        if (e.xconfigure.width != w_ || e.xconfigure.height != h_) {
            w_ = std::max(1, e.xconfigure.width);
            h_ = std::max(1, e.xconfigure.height);
            cairo_xlib_surface_set_size(surface_, w_, h_);
            followFrame();
            dirty_ = true;
        }
        break;
    case KeyPress: {
        // Escape closes an open menu, as every menu on the desktop does (GTK
        // hosts forward the keys their socket gets to us). A press outside
        // every entry is what closes a menu in the view.
        XKeyEvent key = e.xkey;
        if (XLookupKeysym(&key, 0) == XK_Escape && view_->view().menuClick({-1e6, -1e6})) afterInput();
        break;
    }
    case ButtonPress: {
        if (e.xbutton.button != Button1) break;
        const bool again = clicks_ > 0 && e.xbutton.time - lastPressTime_ <= kDoubleClickMs &&
                           std::abs(e.xbutton.x - lastPressX_) <= kDoubleClickPx &&
                           std::abs(e.xbutton.y - lastPressY_) <= kDoubleClickPx;
        clicks_ = again ? clicks_ + 1 : 1;
        lastPressTime_ = e.xbutton.time;
        lastPressX_ = e.xbutton.x;
        lastPressY_ = e.xbutton.y;
        double x = e.xbutton.x, y = e.xbutton.y;
        toDesign(x, y);
        pressed_ = true;
        view_->mouseDown(x, y, clicks_);
        afterInput();
        break;
    }
    case MotionNotify: {
        if (!pressed_ || !(e.xmotion.state & Button1Mask)) break;
        double x = e.xmotion.x, y = e.xmotion.y;
        toDesign(x, y);
        view_->mouseDragged(x, y);
        QRVLPremView& v = view_->view();
        if (v.drag() == 40) {
            const int fw = static_cast<int>(std::lround(v.frameWidth()));
            const int fh = static_cast<int>(std::lround(v.frameHeight()));
            if (fw != w_ || fh != h_) requestSize(fw, fh);
        }
        dirty_ = true;
        break;
    }
    case ButtonRelease: {
        if (e.xbutton.button != Button1 || !pressed_) break;
        pressed_ = false;
        double x = e.xbutton.x, y = e.xbutton.y;
        toDesign(x, y);
        view_->mouseUp(x, y);
        // After the grip: the frame is whatever size the host settled on.
        followFrame();
        afterInput();
        break;
    }
    default:
        break;
    }
}

bool X11ViewWindow::pump() {
    if (gone_) return false;
    ErrorTrap trap(dpy_);
    while (XPending(dpy_) > 0) {
        XEvent e;
        XNextEvent(dpy_, &e);
        // Only the latest position of a run of drag steps matters; a step
        // after a release belongs to the next drag and stays in order.
        while (e.type == MotionNotify && XPending(dpy_) > 0) {
            XEvent next;
            XPeekEvent(dpy_, &next);
            if (next.type != MotionNotify) break;
            XNextEvent(dpy_, &e);
        }
        if (!upload_ || !upload_->completed(e)) handle(e);
        if (gone_) return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextTick_) {
        if (view_->tick()) dirty_ = true;
        nextTick_ += kTickPeriod;
        // A host that stalled does not get a burst of catch-up ticks.
        if (nextTick_ < now) nextTick_ = now + kTickPeriod;
    }
    if (holding_ && now >= holdUntil_ && view_->view().drag() != 40) setHints(w_, h_, false);
    if (mapped_ && (dirty_ || !frame_.surface())) paint();
    if (mapped_ && !exposed_.empty()) {
        // Uncovered parts of the window get the last frame again.
        clipRects(exposed_, frame_.deviceWidth(), frame_.deviceHeight());
        show(exposed_);
        exposed_.clear();
    }
    trap.end();
    return !gone_;
}

void X11ViewWindow::paint() {
    dirty_ = false;
    // Frames are drawn in memory, as the toolkits' own Cairo paths draw
    // them, so the view's pixels are the same as in the program's windows
    // whatever the X server renders itself; then only what changed goes to
    // the server.
    frame_.update(view_.get(), w_, h_, 1, changed_);
    show(changed_);
}

void X11ViewWindow::show(const std::vector<PixelRect>& rects) {
    if (rects.empty()) return;
    if (!upload_ || !upload_->put(frame_.surface(), rects)) frame_.copyRects(surface_, rects);
    XFlush(dpy_);
}

}  // namespace qrvl
