#include "platform/linux/FrameArea.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/HostedView.h"
#include "ui/RetainedFrame.h"

// Xlib last: its macros (None, Bool, Status) would reach the headers above.
#ifdef GDK_WINDOWING_X11
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <gdk/x11/gdkx.h>

#include "platform/linux/X11Background.h"
#include "platform/linux/X11Upload.h"
#endif

namespace qrvl {
namespace {

// Tiles of 64 by 64 device pixels: small enough that a moving meter or a
// changed number damages little more than itself, few enough (80 for the
// window at its design size) that GTK's comparison of the nodes stays cheap.
// The kept frame reports its changes on the same grid.
constexpr int kTile = RetainedFrame::kCell;

struct Tile {
    GskRenderNode* node = nullptr;
    bool stale = true;
};

struct AreaState {
    std::shared_ptr<HostedView> view;
    RetainedFrame frame;
    std::vector<Tile> tiles;
    int cols = 0, rows = 0;
    int gridW = 0, gridH = 0, gridScale = 0;  // the device size and scale the tiles were cut for
    std::vector<PixelRect> changed;
    FrameAreaCounts counts;

    ~AreaState() {
        dropTiles();
        if (presentIdle) g_source_remove(presentIdle);
    }
    void dropTiles() {
        for (Tile& t : tiles)
            if (t.node) gsk_render_node_unref(t.node);
        tiles.clear();
    }
    void cut(int dw, int dh, int scale) {
        dropTiles();
        cols = (dw + kTile - 1) / kTile;
        rows = (dh + kTile - 1) / kTile;
        tiles.resize(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
        gridW = dw;
        gridH = dh;
        gridScale = scale;
    }
    void markChanged() {
        for (const PixelRect& r : changed) {
            const int c0 = r.x / kTile, c1 = (r.x + r.w - 1) / kTile;
            const int r0 = r.y / kTile, r1 = (r.y + r.h - 1) / kTile;
            for (int row = r0; row <= r1 && row < rows; ++row)
                for (int col = c0; col <= c1 && col < cols; ++col)
                    tiles[static_cast<std::size_t>(row * cols + col)].stale = true;
        }
    }
    // The tile's pixels as a node of their own, placed in widget
    // coordinates: whole device pixels, drawn 1:1. A Cairo node painting an
    // image of its own rather than a texture: GTK 4.8's Cairo renderer
    // converts a texture's every pixel whenever it draws it (most of its
    // time, measured), but composites an opaque image with a plain copy,
    // and only where the frame's damage reaches.
    GskRenderNode* makeNode(int col, int row) {
        cairo_surface_t* s = frame.surface();
        const int x = col * kTile, y = row * kTile;
        const int w = std::min(kTile, gridW - x), h = std::min(kTile, gridH - y);
        cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        const int from = cairo_image_surface_get_stride(s), to = cairo_image_surface_get_stride(tile);
        const unsigned char* src = cairo_image_surface_get_data(s) + y * from + x * 4;
        unsigned char* dst = cairo_image_surface_get_data(tile);
        if (!dst) {
            cairo_surface_destroy(tile);
            return nullptr;
        }
        for (int i = 0; i < h; ++i) std::memcpy(dst + i * to, src + i * from, static_cast<std::size_t>(w) * 4);
        cairo_surface_mark_dirty(tile);
        const double sc = gridScale;
        cairo_surface_set_device_scale(tile, sc, sc);
        const graphene_rect_t bounds = GRAPHENE_RECT_INIT(static_cast<float>(x / sc), static_cast<float>(y / sc),
                                                          static_cast<float>(w / sc), static_cast<float>(h / sc));
        GskRenderNode* node = gsk_cairo_node_new(&bounds);
        cairo_t* cr = gsk_cairo_node_get_draw_context(node);
        cairo_set_source_surface(cr, tile, x / sc, y / sc);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(tile);
        ++counts.tiles;
        counts.pixels += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
        return node;
    }

#ifdef GDK_WINDOWING_X11
    // On X11 the frame goes to a child window of the toplevel's, laid over
    // the widget, rectangle by rectangle: GTK's X11 Cairo context would
    // redraw and send the bounding box of every frame's damage, and run a
    // whole frame of its own (layout, snapshot, the nodes' comparison) for
    // it. The child takes no input (see makeChild): GTK gets the pointer
    // events as before.
    Display* dpy = nullptr;
    Window child = 0;
    cairo_surface_t* target = nullptr;  // the child as a Cairo surface
    std::unique_ptr<X11Upload> upload;  // the frame's pixels as they are, where the visual takes them
    int childX = 0, childY = 0, childW = 0, childH = 0;
    bool childMapped = false;
    std::vector<PixelRect> exposed;  // what the server lost and asked for again
    gulong xeventHandler = 0;
    GdkDisplay* display = nullptr;
#endif
    guint presentIdle = 0;
    GtkWidget* widget = nullptr;
};

#ifdef GDK_WINDOWING_X11

// QRVL_FRAME_AREA=gtk keeps the frame inside GTK's own drawing on X11 too
// (the form Wayland always uses); =socket sends the child its pixels
// through the socket, as to a server on another machine, even where the
// server could share memory.
bool childWanted() {
    const char* form = std::getenv("QRVL_FRAME_AREA");
    return !form || std::strcmp(form, "gtk") != 0;
}
bool memoryShared() {
    const char* form = std::getenv("QRVL_FRAME_AREA");
    return !form || std::strcmp(form, "socket") != 0;
}

// The widget's rectangle in its toplevel's X window, in device pixels.
bool childGeometry(GtkWidget* widget, int& x, int& y, int& w, int& h) {
    GtkNative* native = gtk_widget_get_native(widget);
    if (!native) return false;
    const graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
    graphene_point_t at;
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &origin, &at)) return false;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const int scale = std::max(gtk_widget_get_scale_factor(widget), 1);
    x = static_cast<int>(std::lround((at.x + sx) * scale));
    y = static_cast<int>(std::lround((at.y + sy) * scale));
    w = gtk_widget_get_width(widget) * scale;
    h = gtk_widget_get_height(widget) * scale;
    return w > 0 && h > 0;
}

gboolean onXEvent(GdkX11Display*, gpointer event, gpointer data);

#endif

gboolean presentLater(gpointer data);

void schedulePresent(AreaState& st) {
    if (!st.presentIdle) st.presentIdle = g_idle_add_full(GDK_PRIORITY_REDRAW, presentLater, &st, nullptr);
}

#ifdef GDK_WINDOWING_X11

bool makeChild(AreaState& st) {
    if (st.child) return true;
    GtkNative* native = gtk_widget_get_native(st.widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    int x = 0, y = 0, w = 1, h = 1;
    if (!childGeometry(st.widget, x, y, w, h)) w = h = 1;
    st.display = gdk_surface_get_display(surface);
    st.dpy = gdk_x11_display_get_xdisplay(st.display);
    const int screen = DefaultScreen(st.dpy);
    // The default visual and its colormap, whatever the toplevel's depth (a
    // composited desktop gives GTK a 32-bit one). Exposure only.
    XSetWindowAttributes a {};
    a.colormap = DefaultColormap(st.dpy, screen);
    a.border_pixel = 0;
    a.background_pixel = viewBackgroundPixel(st.dpy, screen);
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask;
    gdk_x11_display_error_trap_push(st.display);
    st.child = XCreateWindow(st.dpy, gdk_x11_surface_get_xid(surface), x, y, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 0, DefaultDepth(st.dpy, screen), InputOutput,
                             DefaultVisual(st.dpy, screen),
                             CWColormap | CWBorderPixel | CWBackPixel | CWBitGravity | CWEventMask, &a);
    // No input shape: for the server the pointer is never inside the child,
    // so pointer events and crossings reach the toplevel exactly as they
    // would without it (a child that only leaves them to propagate turns a
    // window manager's click-to-focus grab into crossings GTK does not
    // follow, and its clicks are lost).
    int shapeEvent = 0, shapeError = 0, shapeMajor = 0, shapeMinor = 0;
    const bool inputShapes = XShapeQueryExtension(st.dpy, &shapeEvent, &shapeError) &&
                             XShapeQueryVersion(st.dpy, &shapeMajor, &shapeMinor) &&
                             (shapeMajor > 1 || (shapeMajor == 1 && shapeMinor >= 1));
    if (st.child && inputShapes)
        XShapeCombineRectangles(st.dpy, st.child, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else if (st.child) {
        XDestroyWindow(st.dpy, st.child);
        st.child = 0;
    }
    XSync(st.dpy, False);
    if (gdk_x11_display_error_trap_pop(st.display) || !st.child) {
        g_warning("the view's window could not be made; GTK draws it instead");
        st.child = 0;
        return false;
    }
    st.childX = x, st.childY = y, st.childW = w, st.childH = h;
    st.target = cairo_xlib_surface_create(st.dpy, st.child, DefaultVisual(st.dpy, screen), w, h);
    st.upload = std::make_unique<X11Upload>(st.dpy, st.child, DefaultVisual(st.dpy, screen),
                                            DefaultDepth(st.dpy, screen), memoryShared());
    st.xeventHandler = g_signal_connect(st.display, "xevent", G_CALLBACK(onXEvent), &st);
    return true;
}

void destroyChild(AreaState& st) {
    if (!st.child) return;
    g_signal_handler_disconnect(st.display, st.xeventHandler);
    st.xeventHandler = 0;
    cairo_surface_destroy(st.target);
    st.target = nullptr;
    gdk_x11_display_error_trap_push(st.display);
    st.upload.reset();
    XDestroyWindow(st.dpy, st.child);
    gdk_x11_display_error_trap_pop_ignored(st.display);
    st.child = 0;
    st.childMapped = false;
    st.exposed.clear();
}

gboolean onXEvent(GdkX11Display*, gpointer event, gpointer data) {
    auto& st = *static_cast<AreaState*>(data);
    const XEvent& e = *static_cast<const XEvent*>(event);
    if (!st.child || e.xany.window != st.child) return FALSE;
    if (st.upload && st.upload->completed(e)) return TRUE;
    if (e.type == Expose) {
        st.exposed.push_back({e.xexpose.x, e.xexpose.y, e.xexpose.width, e.xexpose.height});
        schedulePresent(st);
    }
    return TRUE;  // GDK does not know the window
}

// Brings the frame up to date and copies what changed (and what the server
// lost) to the child, one upload a rectangle.
void presentToChild(AreaState& st) {
    int x, y, w, h;
    if (!childGeometry(st.widget, x, y, w, h)) return;
    gdk_x11_display_error_trap_push(st.display);
    if (x != st.childX || y != st.childY || w != st.childW || h != st.childH) {
        XMoveResizeWindow(st.dpy, st.child, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        cairo_xlib_surface_set_size(st.target, w, h);
        st.childX = x, st.childY = y, st.childW = w, st.childH = h;
    }
    const int scale = std::max(gtk_widget_get_scale_factor(st.widget), 1);
    st.frame.update(st.view.get(), gtk_widget_get_width(st.widget), gtk_widget_get_height(st.widget), scale,
                    st.changed);
    cairo_surface_t* frame = st.frame.surface();
    if (frame && cairo_surface_status(frame) == CAIRO_STATUS_SUCCESS) {
        ++st.counts.frames;
        for (const PixelRect& r : st.changed) {
            st.counts.tiles += static_cast<std::uint64_t>((r.x + r.w - 1) / kTile - r.x / kTile + 1) *
                               static_cast<std::uint64_t>((r.y + r.h - 1) / kTile - r.y / kTile + 1);
            st.counts.pixels += static_cast<std::uint64_t>(r.w) * static_cast<std::uint64_t>(r.h);
        }
        clipRects(st.exposed, st.frame.deviceWidth(), st.frame.deviceHeight());
        st.changed.insert(st.changed.end(), st.exposed.begin(), st.exposed.end());
        st.exposed.clear();
        if (!st.upload || !st.upload->put(frame, st.changed)) st.frame.copyRects(st.target, st.changed);
    }
    XFlush(st.dpy);
    gdk_x11_display_error_trap_pop_ignored(st.display);
}

#endif

gboolean presentLater(gpointer data) {
    auto& st = *static_cast<AreaState*>(data);
    st.presentIdle = 0;
#ifdef GDK_WINDOWING_X11
    if (st.child && st.childMapped) presentToChild(st);
#endif
    return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace qrvl

extern "C" {

typedef struct {
    GtkWidget parent;
    qrvl::AreaState* state;
} QrvlFrameArea;

typedef struct {
    GtkWidgetClass parent_class;
} QrvlFrameAreaClass;

G_DEFINE_TYPE(QrvlFrameArea, qrvl_frame_area, GTK_TYPE_WIDGET)

}  // extern "C"

static guint gResizeSignal = 0;

static void qrvl_frame_area_init(QrvlFrameArea* self) {
    self->state = new qrvl::AreaState();
    self->state->widget = GTK_WIDGET(self);
}

static void frameAreaMap(GtkWidget* widget) {
    GTK_WIDGET_CLASS(qrvl_frame_area_parent_class)->map(widget);
#ifdef GDK_WINDOWING_X11
    qrvl::AreaState& st = *reinterpret_cast<QrvlFrameArea*>(widget)->state;
    if (qrvl::childWanted() && qrvl::makeChild(st)) {
        gdk_x11_display_error_trap_push(st.display);
        XMapWindow(st.dpy, st.child);
        gdk_x11_display_error_trap_pop_ignored(st.display);
        st.childMapped = true;
        // Its first Expose brings the whole frame.
        qrvl::schedulePresent(st);
    }
#endif
}

static void frameAreaUnmap(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    qrvl::AreaState& st = *reinterpret_cast<QrvlFrameArea*>(widget)->state;
    if (st.child && st.childMapped) {
        gdk_x11_display_error_trap_push(st.display);
        XUnmapWindow(st.dpy, st.child);
        gdk_x11_display_error_trap_pop_ignored(st.display);
        st.childMapped = false;
        st.exposed.clear();  // mapping again exposes all of it
    }
#endif
    GTK_WIDGET_CLASS(qrvl_frame_area_parent_class)->unmap(widget);
}

static void frameAreaUnrealize(GtkWidget* widget) {
#ifdef GDK_WINDOWING_X11
    qrvl::destroyChild(*reinterpret_cast<QrvlFrameArea*>(widget)->state);
#endif
    GTK_WIDGET_CLASS(qrvl_frame_area_parent_class)->unrealize(widget);
}

static void frameAreaFinalize(GObject* object) {
    delete reinterpret_cast<QrvlFrameArea*>(object)->state;
    G_OBJECT_CLASS(qrvl_frame_area_parent_class)->finalize(object);
}

static void frameAreaSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    qrvl::AreaState& st = *reinterpret_cast<QrvlFrameArea*>(widget)->state;
    const int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    if (w <= 0 || h <= 0) return;
#ifdef GDK_WINDOWING_X11
    if (st.child && st.childMapped) {
        // The child shows the frame; GTK draws here after a new size or
        // place, which the child follows.
        qrvl::schedulePresent(st);
        return;
    }
#endif
    st.frame.update(st.view.get(), w, h, scale, st.changed);
    if (!st.frame.surface() || cairo_surface_status(st.frame.surface()) != CAIRO_STATUS_SUCCESS) return;
    ++st.counts.frames;
    if (st.frame.deviceWidth() != st.gridW || st.frame.deviceHeight() != st.gridH || scale != st.gridScale)
        st.cut(st.frame.deviceWidth(), st.frame.deviceHeight(), scale);
    else
        st.markChanged();
    for (int row = 0; row < st.rows; ++row) {
        for (int col = 0; col < st.cols; ++col) {
            qrvl::Tile& t = st.tiles[static_cast<std::size_t>(row * st.cols + col)];
            if (t.stale || !t.node) {
                if (t.node) gsk_render_node_unref(t.node);
                t.node = st.makeNode(col, row);
                t.stale = false;
                if (!t.node) continue;
            }
            // The same node as last frame where the tile did not change:
            // GTK compares nodes by identity first and damages nothing.
            gtk_snapshot_append_node(snapshot, t.node);
        }
    }
}

static void frameAreaSizeAllocate(GtkWidget* widget, int width, int height, int) {
    g_signal_emit(widget, gResizeSignal, 0, width, height);
}

static void qrvl_frame_area_class_init(QrvlFrameAreaClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = frameAreaFinalize;
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->snapshot = frameAreaSnapshot;
    widget->map = frameAreaMap;
    widget->unmap = frameAreaUnmap;
    widget->unrealize = frameAreaUnrealize;
    widget->size_allocate = frameAreaSizeAllocate;
    // What GtkDrawingArea, which it replaces, says it is.
    gtk_widget_class_set_accessible_role(widget, GTK_ACCESSIBLE_ROLE_IMG);
    gResizeSignal = g_signal_new("resize", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr, nullptr,
                                 G_TYPE_NONE, 2, G_TYPE_INT, G_TYPE_INT);
}

namespace qrvl {

GtkWidget* frameAreaNew(std::shared_ptr<HostedView> view) {
    GtkWidget* w = GTK_WIDGET(g_object_new(qrvl_frame_area_get_type(), nullptr));
    reinterpret_cast<QrvlFrameArea*>(w)->state->view = std::move(view);
    // A new scale factor means a new frame, which snapshot notices by size.
    g_signal_connect(w, "notify::scale-factor",
                     G_CALLBACK(+[](GtkWidget* self, GParamSpec*, gpointer) { gtk_widget_queue_draw(self); }), nullptr);
    return w;
}

void frameAreaQueueFrame(GtkWidget* area) {
    if (!area || !G_TYPE_CHECK_INSTANCE_TYPE(area, qrvl_frame_area_get_type())) return;
    AreaState& st = *reinterpret_cast<QrvlFrameArea*>(area)->state;
#ifdef GDK_WINDOWING_X11
    if (st.child && st.childMapped) {
        schedulePresent(st);
        return;
    }
#endif
    (void)st;
    gtk_widget_queue_draw(area);
}

FrameAreaCounts frameAreaCounts(GtkWidget* area) {
    if (!area || !G_TYPE_CHECK_INSTANCE_TYPE(area, qrvl_frame_area_get_type())) return {};
    return reinterpret_cast<QrvlFrameArea*>(area)->state->counts;
}

}  // namespace qrvl
