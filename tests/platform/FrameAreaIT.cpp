// The content widget of the program's window on a real X display: after
// frames that changed only in part, the window shows exactly what a whole
// paint of the last frame gives, at one and at two device pixels a pixel,
// and only the tiles that changed went out: to the widget's own child
// window (the X11 form: through shared memory, or through the socket with
// QRVL_FRAME_AREA=socket), or to GTK (QRVL_FRAME_AREA=gtk, the form of
// Wayland). The child's lost pixels come back when the server asks.

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/FrameArea.h"
#include "support/Desktop.h"
#include "support/MovingView.h"
#include "ui/ScaleView.h"

namespace qrvl {
namespace {

struct Shown {
    int differing = -1;             // pixels on screen unlike the whole paint
    int differingAfterExpose = -1;  // the same after the child was cleared
    int shotW = 0, shotH = 0;
    int children = 0;             // mapped child windows of the toplevel covering the widget
    FrameAreaCounts first, last;  // after the first frame, after the last
};

// Pixels of the window's corner unlike `whole`.
int differing(Display* dpy, Window xid, cairo_surface_t* whole, int w, int h) {
    XSync(dpy, False);
    XImage* img = XGetImage(dpy, xid, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!img) return -1;
    const unsigned char* data = cairo_image_surface_get_data(whole);
    const int stride = cairo_image_surface_get_stride(whole);
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint32_t want = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x] & 0xffffff;
            if ((XGetPixel(img, x, y) & 0xffffff) != want) ++n;
        }
    XDestroyImage(img);
    return n;
}

// The toplevel's mapped children of exactly w by h at its corner.
std::vector<Window> coveringChildren(Display* dpy, Window xid, int w, int h) {
    std::vector<Window> out;
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, xid, &root, &parent, &kids, &n)) return out;
    for (unsigned k = 0; k < n; ++k) {
        XWindowAttributes a;
        if (XGetWindowAttributes(dpy, kids[k], &a) && a.map_state == IsViewable && a.x == 0 && a.y == 0 &&
            a.width == w && a.height == h)
            out.push_back(kids[k]);
    }
    if (kids) XFree(kids);
    return out;
}

void iterateFor(double seconds) {
    const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

// A window of w by h on `display` showing a moving view for `steps` frames,
// then what is on screen.
Shown showSteps(GdkDisplay* display, int w, int h, int steps) {
    Shown out;
    auto view = std::make_shared<test::MovingView>();
    GtkWidget* win = gtk_window_new();
    gtk_window_set_display(GTK_WINDOW(win), display);
    gtk_window_set_decorated(GTK_WINDOW(win), FALSE);  // the content at the surface's corner
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    GtkWidget* area = frameAreaNew(view);
    gtk_widget_set_size_request(area, w, h);
    gtk_window_set_child(GTK_WINDOW(win), area);
    gtk_window_present(GTK_WINDOW(win));
    for (int i = 0; i < 200 && frameAreaCounts(area).frames == 0; ++i) iterateFor(0.02);
    iterateFor(0.2);
    out.first = frameAreaCounts(area);
    for (int s = 1; s <= steps; ++s) {
        view->step = s;
        frameAreaQueueFrame(area);
        const std::uint64_t before = frameAreaCounts(area).frames;
        for (int i = 0; i < 100 && frameAreaCounts(area).frames == before; ++i) iterateFor(0.01);
    }
    iterateFor(0.3);
    out.last = frameAreaCounts(area);

    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    const Window xid = gdk_x11_surface_get_xid(surface);
    const int scale = gdk_surface_get_scale_factor(surface);
    out.shotW = w * scale;
    out.shotH = h * scale;
    cairo_surface_t* whole = test::paintedWhole(*view, w, h, scale);
    out.differing = differing(dpy, xid, whole, out.shotW, out.shotH);
    const std::vector<Window> children = coveringChildren(dpy, xid, out.shotW, out.shotH);
    out.children = static_cast<int>(children.size());
    if (children.size() == 1) {
        // The server clears the child to its background and asks for the
        // pixels again, as when a window that covered it goes away.
        XClearArea(dpy, children[0], 0, 0, 0, 0, True);
        XSync(dpy, False);
        iterateFor(0.3);
        out.differingAfterExpose = differing(dpy, xid, whole, out.shotW, out.shotH);
    }
    cairo_surface_destroy(whole);
    gtk_window_destroy(GTK_WINDOW(win));
    iterateFor(0.05);
    return out;
}

TEST(FrameArea, TheScreenShowsTheWholePaintOfTheLastFrameAndOnlyChangedTilesGoOut) {
    QRVL_REQUIRE_DESKTOP();
    test::PrivateDisplay x;
    ASSERT_TRUE(x.ok());
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ScaleView::chooseRenderer();  // as the program and the plugin view run
    ASSERT_TRUE(gtk_init_check());
    GdkDisplay* single = gdk_display_get_default();
    // GDK reads GDK_SCALE when it opens a display.
    ::setenv("GDK_SCALE", "2", 1);
    GdkDisplay* doubled = gdk_display_open(x.name().c_str());
    ::unsetenv("GDK_SCALE");
    ASSERT_NE(doubled, nullptr);

    struct Case {
        GdkDisplay* display;
        int w, h, scale;
    } cases[] = {
        {single, 400, 200, 1},   // the design letterboxed at the sides
        {single, 300, 400, 1},   // above and below
        {doubled, 200, 200, 2},  // 400 by 400 device pixels
    };
    struct Form {
        const char* env;  // QRVL_FRAME_AREA, unset where empty
        const char* name;
        bool child;
    } forms[] = {
        {"", "child window", true},
        {"socket", "child window through the socket", true},
        {"gtk", "GTK", false},
    };
    for (const Form& form : forms) {
        const bool child = form.child;
        if (!*form.env) {
            ::unsetenv("QRVL_FRAME_AREA");
        } else {
            ::setenv("QRVL_FRAME_AREA", form.env, 1);
        }
        for (const Case& c : cases) {
            const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                                     std::to_string(c.scale) + ", " + form.name;
            Shown s = showSteps(c.display, c.w, c.h, 5);
            EXPECT_EQ(s.shotW, c.w * c.scale) << what;
            EXPECT_EQ(s.differing, 0) << what;
            EXPECT_EQ(s.children, child ? 1 : 0) << what;
            if (child) {
                EXPECT_EQ(s.differingAfterExpose, 0) << what;
            }
            // The first frame cuts every tile; each of the five after it only
            // those under the moving dot and bar, fewer than half of them at
            // these sizes.
            const std::uint64_t tiles =
                static_cast<std::uint64_t>(((c.w * c.scale + 63) / 64) * ((c.h * c.scale + 63) / 64));
            EXPECT_EQ(s.first.tiles, tiles) << what;
            EXPECT_EQ(s.last.frames - s.first.frames, 5u) << what;
            EXPECT_GT(s.last.tiles, s.first.tiles) << what;
            EXPECT_LT(s.last.tiles - s.first.tiles, 5 * tiles / 2) << what;
        }
    }
    ::unsetenv("QRVL_FRAME_AREA");
    gdk_display_close(doubled);
}

}  // namespace
}  // namespace qrvl
