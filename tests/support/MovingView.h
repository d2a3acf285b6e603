#pragma once

#include <cairo.h>

#include <cmath>
#include <vector>

#include "platform/HostedView.h"
#include "ui/ScaleView.h"

namespace qrvl::test {

// A view with a still part (a ring, a line) and a moving part (a round dot
// and a bar whose width changes), which draws only the boxes of what moved,
// as the real view does with its changing panels. The still strokes stay
// clear of those boxes: Cairo 1.16 strokes a path that a clip cuts a little
// differently (a few pixels one level apart) from the same path unclipped.
class MovingView final : public HostedView {
public:
    double designWidth() const override { return 100; }
    double designHeight() const override { return height; }
    void draw(cairo_t* cr) override {
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.5);
        cairo_set_line_width(cr, 3);
        cairo_arc(cr, 50, 24, 15, 0, 2 * M_PI);
        cairo_stroke(cr);
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 100, 20);
        cairo_stroke(cr);
        drawMoving(cr, step);
    }
    void drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed) override {
        if (full) {
            HostedView::drawChanges(cr, full, changed);
            drawn = step;
            return;
        }
        if (drawn == step) return;
        for (int s : {drawn, step}) {
            double x0 = 10 + 7.3 * s, y0 = 50.5, x1 = x0 + 12 + 3.1 * s, y1 = 63.7;
            cairo_user_to_device(cr, &x0, &y0);
            cairo_user_to_device(cr, &x1, &y1);
            const PixelRect r {static_cast<int>(std::floor(x0)) - 1, static_cast<int>(std::floor(y0)) - 1,
                               static_cast<int>(std::ceil(x1) - std::floor(x0)) + 2,
                               static_cast<int>(std::ceil(y1) - std::floor(y0)) + 2};
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_clip(cr);
            cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_save(cr);
            cairo_identity_matrix(cr);
            cairo_rectangle(cr, r.x, r.y, r.w, r.h);
            cairo_restore(cr);
            cairo_clip(cr);
            draw(cr);
            cairo_reset_clip(cr);
            changed.push_back(r);
        }
        drawn = step;
    }
    bool tick() override { return true; }
    void mouseDown(double, double, int) override {}
    void mouseDragged(double, double) override {}
    void mouseUp(double, double) override {}

    int step = 0, drawn = -1;
    double height = 80;

private:
    static void drawMoving(cairo_t* cr, int s) {
        cairo_set_source_rgba(cr, 0.9, 0.6, 0.2, 0.8);
        cairo_arc(cr, 16 + 7.3 * s, 57, 5.5, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.4, 0.9, 0.5);
        cairo_rectangle(cr, 10 + 7.3 * s, 60.2, 12 + 3.1 * s, 3.3);
        cairo_fill(cr);
    }
};

// A fresh surface of the device size, filled and drawn whole, as screenshot
// mode draws its frames.
inline cairo_surface_t* paintedWhole(HostedView& view, int w, int h, int scale) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(s);
    ScaleView::paint(cr, w * scale, h * scale, view.designWidth(), view.designHeight(), &view);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

}  // namespace qrvl::test
