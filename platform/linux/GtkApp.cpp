#include "platform/linux/GtkApp.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/x11/gdkx.h>
#endif

#include <cmath>
#include <cstdlib>

#include "link/RefClient.h"
#include "platform/HostedView.h"
#include "platform/Log.h"
#include "platform/linux/FileReveal.h"
#include "platform/linux/FrameArea.h"
#include "platform/linux/RemoteCommands.h"
#include "ui/ScaleView.h"
#include "qrvl/BuildInfo.h"

namespace qrvl {

struct GtkApp::Impl {
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr;  // the scaling content view
    std::shared_ptr<RefClient> ui;
    std::shared_ptr<HostedView> view;
    ViewFactory makeView;
    double designW = 0, designH = 0;  // the content's design size
    double baseW = 0;                 // the design width captured when the window was built
    int chromeH = 0;                  // title bar and menu bar above the content
    int extraW = 0, extraH = -1;      // window size minus content size, once known
    bool placed = false;              // the first size and the centring are done
    bool hasPlace = false;            // where the window was when it was last hidden (X11)
    int placeX = 0, placeY = 0;
    int sizeTries = 0;
    int askedFromW = 0, askedFromH = 0;  // the content size the last size request was made from
    bool settleQueued = false;
    guint aspectTimer = 0;  // the pending aspect correction after a resize
    int defaultExtraW = -1, defaultExtraH = -1;  // default size minus content size, once placed
    gint64 aspectQuietUntil = 0;                 // our own correction's resize, not the user's
    guint redraw = 0;
    bool dragging = false;
    Hooks hooks;
    bool launched = false;
    bool terminated = false;
    bool regular = true;

    void endOnce() {
        if (terminated) return;
        terminated = true;
        if (hooks.terminating) hooks.terminating();
    }
};

namespace {

// Design size of the window's content until the view sets its own.
constexpr int kDesignWidth = 620;
constexpr int kDesignHeight = 456;

bool argsAskForBackground(GApplicationCommandLine* cmdline) {
    GVariantDict* options = g_application_command_line_get_options_dict(cmdline);
    return options && g_variant_dict_contains(options, "background");
}

int onCommandLine(GApplication* app, GApplicationCommandLine* cmdline, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (!g_application_command_line_get_is_remote(cmdline)) {
        if (!impl->launched) {
            impl->launched = true;
            // Keep running while the window is hidden (quiet and helper mode).
            g_application_hold(app);
            if (impl->hooks.launched) impl->hooks.launched();
        }
        return 0;
    }
    // Another launch. The plugin's view starting us hidden is not the user
    // reopening the program, so "--background" leaves the window alone.
    if (!argsAskForBackground(cmdline) && impl->hooks.reopened) impl->hooks.reopened();
    return 0;
}

void onShutdown(GApplication*, gpointer data) { static_cast<GtkApp::Impl*>(data)->endOnce(); }

}  // namespace

GtkApp::GtkApp(ViewFactory makeView) : impl_(std::make_unique<Impl>()) { impl_->makeView = std::move(makeView); }

GtkApp::~GtkApp() {
    if (impl_->redraw) g_source_remove(impl_->redraw);
    if (impl_->aspectTimer) g_source_remove(impl_->aspectTimer);
    if (impl_->app) g_object_unref(impl_->app);
}

int GtkApp::run(const char* argv0, bool background, Hooks hooks) {
    impl_->hooks = std::move(hooks);
    // Our own "C" locale must survive GTK's start-up.
    gtk_disable_setlocale();
    ScaleView::chooseRenderer();
    impl_->app = gtk_application_new(kAppId, G_APPLICATION_HANDLES_COMMAND_LINE);
    // The remote commands exist from the start, so that one arriving while
    // the instance is still starting is not refused; it acts once launched.
    for (const RemoteAction& r : kRemoteActions) {
        GSimpleAction* a = g_simple_action_new(r.action, nullptr);
        g_signal_connect(a, "activate", G_CALLBACK(+[](GSimpleAction* action, GVariant*, gpointer data) {
                             auto* impl = static_cast<GtkApp::Impl*>(data);
                             if (impl->launched && impl->hooks.remote)
                                 impl->hooks.remote(g_action_get_name(G_ACTION(action)));
                         }),
                         impl_.get());
        g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(a));
        g_object_unref(a);
    }
    g_signal_connect(impl_->app, "command-line", G_CALLBACK(onCommandLine), impl_.get());
    g_signal_connect(impl_->app, "shutdown", G_CALLBACK(onShutdown), impl_.get());
    // The program reads its own arguments (unknown ones are ignored, as they
    // always were); GApplication only needs to tell a running instance whether
    // this launch asked to stay hidden.
    static const GOptionEntry entries[] = {
        {"background", 0, 0, G_OPTION_ARG_NONE, nullptr, "Run hidden as the plugin's helper", nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    g_application_add_main_option_entries(G_APPLICATION(impl_->app), entries);
    char* args[] = {const_cast<char*>(argv0), const_cast<char*>("--background"), nullptr};
    return g_application_run(G_APPLICATION(impl_->app), background ? 2 : 1, args);
}

namespace {

// Window pixels to design units, the inverse of the content's transform.
void toDesign(GtkApp::Impl* impl, double& x, double& y) {
    if (!impl->content) return;
    ScaleView::toDesign(gtk_widget_get_width(impl->content), gtk_widget_get_height(impl->content), impl->designW,
                        impl->designH, x, y);
}

void onPressed(GtkGestureClick* g, int clicks, double x, double y, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g)) != GDK_BUTTON_PRIMARY || !impl->view) return;
    toDesign(impl, x, y);
    impl->dragging = true;
    impl->view->mouseDown(x, y, clicks);
    frameAreaQueueFrame(impl->content);
}

void onReleased(GtkGestureClick*, int, double x, double y, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (!impl->dragging || !impl->view) return;
    impl->dragging = false;
    toDesign(impl, x, y);
    impl->view->mouseUp(x, y);
    frameAreaQueueFrame(impl->content);
}

void onMotion(GtkEventControllerMotion* m, double x, double y, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (!impl->dragging || !impl->view) return;
    GdkModifierType mods = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(m));
    if (!(mods & GDK_BUTTON1_MASK)) return;
    toDesign(impl, x, y);
    impl->view->mouseDragged(x, y);
    frameAreaQueueFrame(impl->content);
}

// Escape closes the view's menu; other keys go on to the menu bar's
// accelerators.
gboolean onKey(GtkEventControllerKey*, guint key, guint, GdkModifierType, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (key != GDK_KEY_Escape || !impl->view || !impl->view->escape()) return FALSE;
    frameAreaQueueFrame(impl->content);
    return TRUE;
}

// The content keeps the design's proportions and never gets smaller than
// 0.7 of the design size. GTK has no aspect constraint of its own, so on X11
// the window manager is told through the size hints.
void applySizeRules(GtkApp::Impl* impl) {
    gtk_widget_set_size_request(impl->content, static_cast<int>(std::lround(0.7 * impl->designW)),
                                static_cast<int>(std::lround(0.7 * impl->designH)));
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl->window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    Display* dpy = GDK_SURFACE_XDISPLAY(surface);
    Window xid = GDK_SURFACE_XID(surface);
    XSizeHints* hints = XAllocSizeHints();
    long supplied = 0;
    XGetWMNormalHints(dpy, xid, hints, &supplied);
    // The menu bar, title bar and shadows are outside the content: the base.
    int extraW = gdk_surface_get_width(surface) - gtk_widget_get_width(impl->content);
    int extraH = gdk_surface_get_height(surface) - gtk_widget_get_height(impl->content);
    if (gtk_widget_get_width(impl->content) <= 0) {
        XFree(hints);
        return;
    }
    impl->extraW = extraW;
    impl->extraH = extraH;
    hints->flags |= PAspect | PBaseSize | PMinSize;
    hints->base_width = extraW > 0 ? extraW : 0;
    hints->base_height = extraH > 0 ? extraH : 0;
    hints->min_width = hints->base_width + static_cast<int>(0.7 * impl->designW);
    hints->min_height = hints->base_height + static_cast<int>(0.7 * impl->designH);
    hints->min_aspect.x = hints->max_aspect.x = static_cast<int>(impl->designW);
    hints->min_aspect.y = hints->max_aspect.y = static_cast<int>(impl->designH);
    XSetWMNormalHints(dpy, xid, hints);
    XFree(hints);
#endif
}

// The view grew or shrank (its analyzer opened or closed): the window keeps
// its width and top edge and takes the height that keeps the proportions.
// The window's size is changed by the content's difference only: GTK's
// default size (which follows the window's size) and the window's own
// measures differ by the client-side decorations, so the width is never
// computed again and cannot creep.
void designHeightChanged(GtkApp::Impl* impl) {
    double newH = impl->view->designHeight();
    const int cw = impl->content ? gtk_widget_get_width(impl->content) : 0;
    const int ch = impl->content ? gtk_widget_get_height(impl->content) : 0;
    const double w = cw > 0 ? cw : impl->baseW;
    const double oldH = ch > 0 ? ch : impl->designH * w / impl->baseW;
    impl->designW = impl->baseW;
    impl->designH = newH;
    applySizeRules(impl);
    if (!impl->window) return;
    const int h = static_cast<int>(std::lround(newH * w / impl->baseW));
    int dw = 0, dh = 0;
    gtk_window_get_default_size(GTK_WINDOW(impl->window), &dw, &dh);
    if (dw <= 0 || dh <= 0) {
        dw = static_cast<int>(w);
        dh = static_cast<int>(oldH) + (impl->extraH >= 0 ? impl->extraH : impl->chromeH);
    }
    // X11 keeps the top-left corner where it is when a window is resized.
    gtk_window_set_default_size(GTK_WINDOW(impl->window), dw, dh + h - static_cast<int>(std::lround(oldH)));
    frameAreaQueueFrame(impl->content);
}

#ifdef GDK_WINDOWING_X11
// The window's X11 connection and window, when it has them.
bool x11Window(GtkApp::Impl* impl, Display*& dpy, Window& xid) {
    GdkSurface* surface = impl->window ? gtk_native_get_surface(GTK_NATIVE(impl->window)) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    dpy = GDK_SURFACE_XDISPLAY(surface);
    xid = GDK_SURFACE_XID(surface);
    return true;
}

// A window manager's frame around the window (_NET_FRAME_EXTENTS: left,
// right, top, bottom); none without one.
void frameExtents(Display* dpy, Window xid, long& left, long& top) {
    left = top = 0;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, xid, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0, 4, False, XA_CARDINAL, &type,
                           &format, &n, &after, &data) == Success &&
        data && format == 32 && n == 4) {
        const long* e = reinterpret_cast<const long*>(data);
        left = e[0];
        top = e[2];
    }
    if (data) XFree(data);
}
#endif

// Where the window is, kept while it is hidden: X11 maps a window again
// where its window manager (or nobody) puts it, which sends a window the
// user keeps on a second screen back to the middle. Wayland compositors
// place windows themselves.
void rememberPlace(GtkApp::Impl* impl) {
#ifdef GDK_WINDOWING_X11
    Display* dpy;
    Window xid, child;
    if (!impl->placed || !x11Window(impl, dpy, xid)) return;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child)) return;
    long left, top;
    frameExtents(dpy, xid, left, top);
    // A move request places the frame's corner, so that is what is kept.
    impl->placeX = x - static_cast<int>(left);
    impl->placeY = y - static_cast<int>(top);
    impl->hasPlace = true;
#else
    (void)impl;
#endif
}

void restorePlace(GtkApp::Impl* impl) {
#ifdef GDK_WINDOWING_X11
    Display* dpy;
    Window xid;
    if (!impl->hasPlace || !x11Window(impl, dpy, xid)) return;
    XMoveWindow(dpy, xid, impl->placeX, impl->placeY);
    XFlush(dpy);
#else
    (void)impl;
#endif
}

void centreOnScreen(GtkApp::Impl* impl) {
#ifdef GDK_WINDOWING_X11
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl->window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    GdkMonitor* monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    int w = gdk_surface_get_width(surface), h = gdk_surface_get_height(surface);
    XMoveWindow(GDK_SURFACE_XDISPLAY(surface), GDK_SURFACE_XID(surface), area.x + (area.width - w) / 2,
                area.y + (area.height - h) / 2);
#else
    (void)impl;
#endif
}

// The window's first size and place. It waits for the content's first real
// allocation (on a busy machine the surface is not laid out yet when the
// window maps), brings the content to the design size, and centres the
// window once its size is final.
void settleFirstSize(GtkApp::Impl* impl) {
    if (impl->placed || !impl->window || !gtk_widget_get_mapped(impl->window)) return;
    // The content is allocated only once the surface has been laid out.
    int cw = gtk_widget_get_width(impl->content), ch = gtk_widget_get_height(impl->content);
    if (cw <= 0 || ch <= 0) return;
    int dw = static_cast<int>(impl->designW), dh = static_cast<int>(impl->designH);
    // A window manager may hold the window to its size hints before ours are
    // in; a few tries, then the window stays where it is.
    if ((cw != dw || ch != dh) && impl->sizeTries < 3) {
        // Still the size the last request was made from: it has not landed.
        if (cw == impl->askedFromW && ch == impl->askedFromH) return;
        ++impl->sizeTries;
        impl->askedFromW = cw;
        impl->askedFromH = ch;
        int dwin = 0, dhin = 0;
        gtk_window_get_default_size(GTK_WINDOW(impl->window), &dwin, &dhin);
        gtk_window_set_default_size(GTK_WINDOW(impl->window), dwin + dw - cw, dhin + dh - ch);
        gtk_widget_queue_resize(impl->window);
        return;  // the next allocation comes back here
    }
    impl->placed = true;
    int dwin = 0, dhin = 0;
    gtk_window_get_default_size(GTK_WINDOW(impl->window), &dwin, &dhin);
    if (dwin > 0 && dhin > 0) {
        impl->defaultExtraW = dwin - cw;
        impl->defaultExtraH = dhin - ch;
    }
    centreOnScreen(impl);
}

void queueSettle(GtkApp::Impl* impl) {
    if (impl->placed || impl->settleQueued) return;
    impl->settleQueued = true;
    g_idle_add_once(
        [](gpointer d) {
            auto* impl = static_cast<GtkApp::Impl*>(d);
            impl->settleQueued = false;
            settleFirstSize(impl);
        },
        impl);
}

// GTK writes its own size hints whenever it lays the surface out; ours go
// in after it.
void onLayout(GdkSurface*, int, int, gpointer data) {
    g_idle_add_once([](gpointer d) { applySizeRules(static_cast<GtkApp::Impl*>(d)); }, data);
}

// Wayland has no aspect hint for the compositor, and not every X11 window
// manager honours ours: once the user has let go of a resize, the window
// takes the height that fits its width (where the hint was honoured it
// already has it). The minimum size needs nothing: GTK hands the content's
// size request on. Maximised, full-screen and tiled windows keep the size the
// desktop gave them.
void keepAspect(GtkApp::Impl* impl) {
    GtkWindow* win = GTK_WINDOW(impl->window);
    if (!impl->placed || gtk_window_is_maximized(win) || gtk_window_is_fullscreen(win)) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(win));
    constexpr int kTiled = GDK_TOPLEVEL_STATE_TILED | GDK_TOPLEVEL_STATE_TOP_TILED | GDK_TOPLEVEL_STATE_BOTTOM_TILED |
                           GDK_TOPLEVEL_STATE_LEFT_TILED | GDK_TOPLEVEL_STATE_RIGHT_TILED;
    if (!surface || !GDK_IS_TOPLEVEL(surface) || (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & kTiled)) return;
    const int cw = gtk_widget_get_width(impl->content), ch = gtk_widget_get_height(impl->content);
    if (cw <= 0 || ch <= 0 || impl->designW <= 0) return;
    const int want = static_cast<int>(std::lround(cw * impl->designH / impl->designW));
    if (std::abs(want - ch) <= 1) return;
    // The window's size from the content's: what the menu bar and the title
    // bar add was measured once the window was placed. The width stays.
    if (impl->defaultExtraW < 0 || impl->defaultExtraH < 0) return;
    gtk_window_set_default_size(win, cw + impl->defaultExtraW, want + impl->defaultExtraH);
    // One correction per resize: whatever the window manager makes of it
    // stands, so the two never take turns.
    impl->aspectQuietUntil = g_get_monotonic_time() + G_USEC_PER_SEC;
}

void onContentResized(GtkWidget*, int, int, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    queueSettle(impl);
    if (!impl->placed || g_get_monotonic_time() < impl->aspectQuietUntil) return;
    // Resizes come in a stream while the user drags: act after the last.
    if (impl->aspectTimer) g_source_remove(impl->aspectTimer);
    impl->aspectTimer = g_timeout_add(300, +[](gpointer d) -> gboolean {
        auto* impl = static_cast<GtkApp::Impl*>(d);
        impl->aspectTimer = 0;
        keepAspect(impl);
        return G_SOURCE_REMOVE;
    }, impl);
}

// The view's own 20 Hz frame clock: its tick, then a redraw. It runs only
// while the content is on the screen; a hidden window (the plugin's view is
// the interface, or the user closed it) costs no wake-ups.
gboolean onFrame(gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (impl->view->tick() && impl->content && gtk_widget_get_mapped(impl->content))
        frameAreaQueueFrame(impl->content);
    return G_SOURCE_CONTINUE;
}

void onContentMapped(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (impl->view && !impl->redraw) impl->redraw = g_timeout_add(50, onFrame, impl);
}

void onContentUnmapped(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    if (impl->redraw) g_source_remove(impl->redraw);
    impl->redraw = 0;
}

void onMapped(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    static bool watching = false;
    if (!watching) {
        watching = true;
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl->window)))
            g_signal_connect(surface, "layout", G_CALLBACK(onLayout), impl);
    }
    queueSettle(impl);
    g_idle_add_once(
        [](gpointer data) {
            auto* impl = static_cast<GtkApp::Impl*>(data);
            applySizeRules(impl);
            restorePlace(impl);
        },
        impl);
}

void addAction(GtkApp::Impl* impl, const char* name, const GVariantType* param,
               void (*fn)(GSimpleAction*, GVariant*, gpointer)) {
    GSimpleAction* a = g_simple_action_new(name, param);
    g_signal_connect(a, "activate", G_CALLBACK(fn), impl);
    g_action_map_add_action(G_ACTION_MAP(impl->app), G_ACTION(a));
    g_object_unref(a);
}

void abxAnswered(GtkDialog* d, int response, gpointer data) {
    auto* impl = static_cast<GtkApp::Impl*>(data);
    static const int first[] = {0, 0, 1}, second[] = {1, 2, 2};
    guint pair = gtk_drop_down_get_selected(GTK_DROP_DOWN(g_object_get_data(G_OBJECT(d), "sides")));
    int n = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(g_object_get_data(G_OBJECT(d), "trials")));
    gtk_window_destroy(GTK_WINDOW(d));
    if (response != 0 || pair > 2 || !impl->hooks.command) return;
    impl->hooks.command("abx " + std::to_string(first[pair]) + " " + std::to_string(second[pair]) + " " +
                        std::to_string(n));
}

// "ABX Test…": which two sides and how many trials; Start sends the command.
void askAbx(GtkApp::Impl* impl) {
    GtkWindow* parent = impl->window && gtk_widget_get_visible(impl->window) ? GTK_WINDOW(impl->window) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               "ABX Test");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s",
        "In every trial X is one of the two sides, drawn at random. Listen to 1, 2 and X as often as you like, then "
        "answer which one X is. Both play at matched loudness.");
    static const char* const pairs[] = {"A and B", "A and C", "B and C", nullptr};
    GtkWidget* sides = gtk_drop_down_new_from_strings(pairs);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(sides), 2);
    GtkWidget* trials = gtk_spin_button_new_with_range(1, 100, 1);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(trials), 16);
    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    gtk_widget_set_halign(grid, GTK_ALIGN_CENTER);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Sides"), 0, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), sides, 1, 0, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), gtk_label_new("Trials"), 0, 1, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), trials, 1, 1, 1, 1);
    gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), grid);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", 1);
    GtkWidget* start = gtk_dialog_add_button(GTK_DIALOG(dialog), "Start", 0);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "Tessaway Quorvel");
    gtk_window_set_application(GTK_WINDOW(dialog), impl->app);
    g_object_set_data(G_OBJECT(dialog), "sides", sides);
    g_object_set_data(G_OBJECT(dialog), "trials", trials);
    g_signal_connect(dialog, "response", G_CALLBACK(abxAnswered), impl);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_widget_grab_focus(start);  // Return starts with the choices as they stand
}

void buildMenus(GtkApp::Impl* impl) {
    addAction(impl, "about", nullptr, +[](GSimpleAction*, GVariant*, gpointer data) {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        std::string comments = std::string("Build ") + std::to_string(QRVL_BUILD_NUMBER) +
                               "\nCompare your mix with reference tracks at matched loudness.";
        gtk_show_about_dialog(impl->window ? GTK_WINDOW(impl->window) : nullptr, "program-name", "Tessaway Quorvel",
                              "version", QRVL_VERSION, "comments", comments.c_str(), "logo-icon-name",
                              "audio.qrvl.premium.app", "title", "About Tessaway Quorvel", nullptr);
    });
    addAction(impl, "check-updates", nullptr, +[](GSimpleAction*, GVariant*, gpointer data) {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        if (impl->hooks.checkUpdates) impl->hooks.checkUpdates();
    });
    addAction(impl, "quit", nullptr, +[](GSimpleAction*, GVariant*, gpointer data) {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        impl->endOnce();
        g_application_quit(G_APPLICATION(impl->app));
    });
    addAction(impl, "pick", G_VARIANT_TYPE_INT32, +[](GSimpleAction*, GVariant* v, gpointer data) {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        if (impl->hooks.menuPick) impl->hooks.menuPick(g_variant_get_int32(v));
    });

    addAction(impl, "abx", nullptr, +[](GSimpleAction*, GVariant*, gpointer data) {
        askAbx(static_cast<GtkApp::Impl*>(data));
    });
    addAction(impl, "abx-stop", nullptr, +[](GSimpleAction*, GVariant*, gpointer data) {
        auto* impl = static_cast<GtkApp::Impl*>(data);
        if (impl->hooks.command) impl->hooks.command("abx");
    });

    GMenu* bar = g_menu_new();
    GMenu* appMenu = g_menu_new();
    GMenu* s1 = g_menu_new();
    g_menu_append(s1, "About Tessaway Quorvel", "app.about");
    GMenu* s2 = g_menu_new();
    g_menu_append(s2, "Check for Updates…", "app.check-updates");
    GMenu* s3 = g_menu_new();
    g_menu_append(s3, "Quit Tessaway Quorvel", "app.quit");
    g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(s1));
    g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(s2));
    g_menu_append_section(appMenu, nullptr, G_MENU_MODEL(s3));
    g_menu_append_submenu(bar, "Tessaway Quorvel", G_MENU_MODEL(appMenu));

    GMenu* compare = g_menu_new();
    g_menu_append(compare, "A · Your Mix", "app.pick(0)");
    g_menu_append(compare, "B", "app.pick(1)");
    g_menu_append(compare, "C", "app.pick(2)");
    g_menu_append(compare, "Mono Check", "app.mono");
    GMenu* abx = g_menu_new();
    g_menu_append(abx, "ABX Test…", "app.abx");
    g_menu_append(abx, "Stop ABX Test", "app.abx-stop");
    g_menu_append_section(compare, nullptr, G_MENU_MODEL(abx));
    g_menu_append_submenu(bar, "Compare", G_MENU_MODEL(compare));

    // GTK's own clipboard and selection actions of the focused text widget.
    GMenu* edit = g_menu_new();
    g_menu_append(edit, "Cut", "clipboard.cut");
    g_menu_append(edit, "Copy", "clipboard.copy");
    g_menu_append(edit, "Paste", "clipboard.paste");
    g_menu_append(edit, "Select All", "selection.select-all");
    g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));

    gtk_application_set_menubar(impl->app, G_MENU_MODEL(bar));
    struct Accel {
        const char* action;
        const char* keys[2];
    } accels[] = {
        {"app.quit", {"<Control>q", nullptr}},   {"app.pick(0)", {"<Control>1", nullptr}},
        {"app.pick(1)", {"<Control>2", nullptr}}, {"app.pick(2)", {"<Control>3", nullptr}},
        {"app.mono", {"<Control>m", nullptr}},    {"clipboard.cut", {"<Control>x", nullptr}},
        {"clipboard.copy", {"<Control>c", nullptr}}, {"clipboard.paste", {"<Control>v", nullptr}},
        {"selection.select-all", {"<Control>a", nullptr}},
    };
    for (const Accel& a : accels) gtk_application_set_accels_for_action(impl->app, a.action, a.keys);
    for (GMenu* m : {bar, appMenu, s1, s2, s3, compare, abx, edit}) g_object_unref(m);
}

}  // namespace

void GtkApp::buildWindow(std::shared_ptr<RefClient> ui) {
    impl_->ui = std::move(ui);
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "window.qrvl-main, window.qrvl-main headerbar { background: rgb(7, 9, 13); "
                                    "box-shadow: none; border: none; }",
                                    -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    buildMenus(impl_.get());

    if (impl_->makeView) impl_->view = impl_->makeView(impl_->ui);
    impl_->designW = impl_->view ? impl_->view->designWidth() : kDesignWidth;
    impl_->designH = impl_->view ? impl_->view->designHeight() : kDesignHeight;
    impl_->baseW = impl_->designW;

    GtkWidget* win = gtk_application_window_new(impl_->app);
    gtk_widget_add_css_class(win, "qrvl-main");
    gtk_window_set_title(GTK_WINDOW(win), "Tessaway Quorvel");
    GtkWidget* header = gtk_header_bar_new();
    gtk_window_set_titlebar(GTK_WINDOW(win), header);
    // Our own menu bar above the content, so its height is known when the
    // window is sized to the design.
    GtkWidget* menubar = gtk_popover_menu_bar_new_from_model(gtk_application_get_menubar(impl_->app));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Closing only hides the window; the program keeps running.
    gtk_window_set_hide_on_close(GTK_WINDOW(win), TRUE);
    g_signal_connect(win, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         rememberPlace(static_cast<GtkApp::Impl*>(data));
                         return FALSE;  // GTK hides it
                     }),
                     impl_.get());

    // The view scaled and centred in the content, drawn where it changed.
    GtkWidget* area = frameAreaNew(impl_->view);
    gtk_widget_set_hexpand(area, TRUE);
    gtk_widget_set_vexpand(area, TRUE);
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect(click, "pressed", G_CALLBACK(onPressed), impl_.get());
    g_signal_connect(click, "released", G_CALLBACK(onReleased), impl_.get());
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(onMotion), impl_.get());
    gtk_widget_add_controller(area, motion);
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), impl_.get());
    gtk_widget_add_controller(win, keys);
    gtk_box_append(GTK_BOX(box), menubar);
    gtk_box_append(GTK_BOX(box), area);
    gtk_window_set_child(GTK_WINDOW(win), box);
    impl_->content = area;
    impl_->window = win;
    int headerH = 0, menuH = 0;
    gtk_widget_measure(header, GTK_ORIENTATION_VERTICAL, -1, nullptr, &headerH, nullptr, nullptr);
    gtk_widget_measure(menubar, GTK_ORIENTATION_VERTICAL, -1, nullptr, &menuH, nullptr, nullptr);
    impl_->chromeH = headerH + menuH;
    applySizeRules(impl_.get());
    // The content opens at the design size.
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(impl_->designW),
                                static_cast<int>(impl_->designH) + impl_->chromeH);
    g_signal_connect(win, "map", G_CALLBACK(onMapped), impl_.get());
    g_signal_connect(area, "resize", G_CALLBACK(onContentResized), impl_.get());

    if (impl_->view) {
        impl_->view->heightChanged = [impl = impl_.get()] { designHeightChanged(impl); };
        g_signal_connect(area, "map", G_CALLBACK(onContentMapped), impl_.get());
        g_signal_connect(area, "unmap", G_CALLBACK(onContentUnmapped), impl_.get());
    }
}

void GtkApp::showWindow() {
    if (!impl_->window) return;
    gtk_window_present(GTK_WINDOW(impl_->window));
}

void GtkApp::hideWindow() {
    if (!impl_->window) return;
    if (gtk_widget_get_visible(impl_->window)) rememberPlace(impl_.get());
    gtk_widget_set_visible(impl_->window, FALSE);
}

void GtkApp::setActivationPolicy(bool regular) {
    impl_->regular = regular;
    if (!regular) hideWindow();
}

void GtkApp::terminate() {
    if (!impl_->app) return;
    impl_->endOnce();
    g_application_quit(G_APPLICATION(impl_->app));
}

void GtkApp::alert(const std::string& message, std::function<void()> dismissed) {
    ask(message, "", {"OK"}, [done = std::move(dismissed)](int) {
        if (done) done();
    });
}

void GtkApp::ask(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons,
                 std::function<void(int)> answered) {
    GtkWindow* parent = impl_->window && gtk_widget_get_visible(impl_->window) ? GTK_WINDOW(impl_->window) : nullptr;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", message.c_str());
    if (!informative.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gtk_window_set_title(GTK_WINDOW(dialog), "Tessaway Quorvel");
    gtk_window_set_application(GTK_WINDOW(dialog), impl_->app);
    auto* done = new std::function<void(int)>(std::move(answered));
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            auto* fn = static_cast<std::function<void(int)>*>(data);
            gtk_window_destroy(GTK_WINDOW(d));
            // Closing the alert without a button answers -1, which every
            // caller treats like its harmless button (OK, Later).
            if (*fn) (*fn)(response >= 0 ? response : -1);
        }),
        done, [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
        G_CONNECT_DEFAULT);
    RefMuteLog("alert: " + message);
    gtk_window_present(GTK_WINDOW(dialog));
}

// A minimised window is mapped but not on screen: nobody would see an alert
// that an automatic check puts over it.
bool GtkApp::windowVisible() const {
    if (!impl_->window || !gtk_widget_get_visible(impl_->window)) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(impl_->window));
    return !(surface && GDK_IS_TOPLEVEL(surface) &&
             (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED));
}

void GtkApp::openURL(const std::string& url) {
    GError* error = nullptr;
    GAppLaunchContext* ctx = ScaleView::launchContext();
    const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), ctx, &error);
    g_object_unref(ctx);
    if (!opened) {
        RefMuteLog("open " + url + ": " + (error ? error->message : "no handler"));
        if (error) g_error_free(error);
    }
}

void GtkApp::revealFile(const std::string& path) {
    static FileReveal reveal;
    reveal.show(path);
}

}  // namespace qrvl
