// The peers the program's window is measured beside: a GTK 4 window of the
// program's size with one Cairo-drawn area, either left alone ("static") or
// redrawn 20 times a second ("redraw"), as the cheapest a window drawn that
// way can be. Two more show what GTK itself costs when a frame changes only
// in part, through the program's own content widget (the last frame kept,
// on X11 sent to a child window of its own rectangle by rectangle, else
// handed to GTK as tiles): "partial" moves a 24-pixel dot 20 times a second
// and redraws only what it covered and covers; "tiles" redraws the whole
// area 20 times a second through the same widget. Runs until it is killed.
//
//   bench_gtk_peer static|redraw|partial|tiles

#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "platform/HostedView.h"
#include "platform/linux/FrameArea.h"

namespace {

std::string gMode = "static";

void drawScene(cairo_t* cr, double w, double h) {
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.3, 0.6, 1.0);
    cairo_arc(cr, w / 2.0, h / 2.0, 80, 0, 6.283);
    cairo_fill(cr);
}

void draw(GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer) { drawScene(cr, w, h); }

// The scene with a dot going round the circle, one step a frame.
class DotView final : public qrvl::HostedView {
public:
    explicit DotView(bool partial) : partial_(partial) {}
    double designWidth() const override { return 620; }
    double designHeight() const override { return 456; }
    void draw(cairo_t* cr) override {
        drawScene(cr, designWidth(), designHeight());
        dot(cr, step_);
    }
    void drawChanges(cairo_t* cr, bool full, std::vector<qrvl::PixelRect>& changed) override {
        if (full || !partial_) {
            HostedView::drawChanges(cr, full, changed);
            drawn_ = step_;
            return;
        }
        for (int s : {drawn_, step_}) {
            double x0, y0, x1, y1;
            box(s, x0, y0, x1, y1);
            cairo_user_to_device(cr, &x0, &y0);
            cairo_user_to_device(cr, &x1, &y1);
            const qrvl::PixelRect r {static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                                     static_cast<int>(std::ceil(x1) - std::floor(x0)),
                                     static_cast<int>(std::ceil(y1) - std::floor(y0))};
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_restore(cr);
            cairo_save(cr);
            cairo_clip(cr);
            draw(cr);
            cairo_restore(cr);
            changed.push_back(r);
        }
        drawn_ = step_;
    }
    bool tick() override {
        ++step_;
        return true;
    }
    void mouseDown(double, double, int) override {}
    void mouseDragged(double, double) override {}
    void mouseUp(double, double) override {}

private:
    static constexpr double kDot = 24;
    void centre(int s, double& x, double& y) const {
        const double a = s * 0.1;
        x = designWidth() / 2 + 140 * std::cos(a);
        y = designHeight() / 2 + 140 * std::sin(a);
    }
    void box(int s, double& x0, double& y0, double& x1, double& y1) const {
        centre(s, x0, y0);
        x1 = x0 + kDot / 2 + 1;
        y1 = y0 + kDot / 2 + 1;
        x0 -= kDot / 2 + 1;
        y0 -= kDot / 2 + 1;
    }
    void dot(cairo_t* cr, int s) const {
        double x, y;
        centre(s, x, y);
        cairo_set_source_rgb(cr, 1.0, 0.7, 0.2);
        cairo_arc(cr, x, y, kDot / 2, 0, 6.283);
        cairo_fill(cr);
    }
    bool partial_;
    int step_ = 0, drawn_ = 0;
};

void activate(GtkApplication* app, gpointer) {
    GtkWidget* win = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(win), ("bench peer (" + gMode + ")").c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), 620, 500);
    GtkWidget* area;
    if (gMode == "partial" || gMode == "tiles") {
        auto view = std::make_shared<DotView>(gMode == "partial");
        area = qrvl::frameAreaNew(view);
        g_timeout_add(50, [](gpointer a) -> gboolean {
            auto* v = static_cast<qrvl::HostedView*>(g_object_get_data(G_OBJECT(a), "view"));
            if (v->tick()) qrvl::frameAreaQueueFrame(GTK_WIDGET(a));
            return G_SOURCE_CONTINUE;
        }, area);
        g_object_set_data(G_OBJECT(area), "view", view.get());
    } else {
        area = gtk_drawing_area_new();
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, nullptr, nullptr);
        if (gMode == "redraw")
            g_timeout_add(50, [](gpointer a) -> gboolean {
                gtk_widget_queue_draw(GTK_WIDGET(a));
                return G_SOURCE_CONTINUE;
            }, area);
    }
    gtk_window_set_child(GTK_WINDOW(win), area);
    gtk_window_present(GTK_WINDOW(win));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) gMode = argv[1];
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
    int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    return status;
}
