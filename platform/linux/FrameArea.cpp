#include "platform/linux/FrameArea.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/HostedView.h"
#include "ui/RetainedFrame.h"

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

    ~AreaState() { dropTiles(); }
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
};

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

static void qrvl_frame_area_init(QrvlFrameArea* self) { self->state = new qrvl::AreaState(); }

static void frameAreaFinalize(GObject* object) {
    delete reinterpret_cast<QrvlFrameArea*>(object)->state;
    G_OBJECT_CLASS(qrvl_frame_area_parent_class)->finalize(object);
}

static void frameAreaSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    qrvl::AreaState& st = *reinterpret_cast<QrvlFrameArea*>(widget)->state;
    const int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
    const int scale = gtk_widget_get_scale_factor(widget);
    if (w <= 0 || h <= 0) return;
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

FrameAreaCounts frameAreaCounts(GtkWidget* area) {
    if (!area || !G_TYPE_CHECK_INSTANCE_TYPE(area, qrvl_frame_area_get_type())) return {};
    return reinterpret_cast<QrvlFrameArea*>(area)->state->counts;
}

}  // namespace qrvl
