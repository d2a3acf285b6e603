#include "ui/ScaleView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/HostedView.h"

namespace qrvl {

ScaleView::Fit ScaleView::fit(double w, double h, double dw, double dh) {
    Fit f;
    if (!(dw > 0 && dh > 0 && w > 0 && h > 0)) return f;
    f.scale = std::min(w / dw, h / dh);
    // The bounds are the frame in design units; the extra room on either
    // axis is split evenly so the design rectangle sits in the middle.
    double bw = w / f.scale, bh = h / f.scale;
    f.originX = (bw - dw) / 2;
    f.originY = (bh - dh) / 2;
    f.scaled = true;
    return f;
}

void ScaleView::paint(cairo_t* cr, double w, double h, double dw, double dh, HostedView* view) {
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
    if (!view) return;
    Fit f = fit(w, h, dw, dh);
    cairo_save(cr);
    if (f.scaled) {
        cairo_scale(cr, f.scale, f.scale);
        cairo_translate(cr, f.originX, f.originY);
    }
    view->draw(cr);
    cairo_restore(cr);
}

PixelRect ScaleView::frameBounds(cairo_t* cr, double dw, double dh) {
    // The widest glow (blur 14) spreads 21 units and a few pixels.
    constexpr double kReach = 32;
    double xs[4] = {-kReach, dw + kReach, -kReach, dw + kReach}, ys[4] = {-kReach, -kReach, dh + kReach, dh + kReach};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    x0 = std::floor(x0), y0 = std::floor(y0), x1 = std::ceil(x1), y1 = std::ceil(y1);
    // Within the target when its size is known (a clip the caller set is
    // not the frame's business: what it hides is still drawn as done).
    cairo_surface_t* target = cairo_get_target(cr);
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
        double ox = 0, oy = 0;
        cairo_surface_get_device_offset(target, &ox, &oy);
        x0 = std::max(x0, -ox), y0 = std::max(y0, -oy);
        x1 = std::min(x1, cairo_image_surface_get_width(target) - ox);
        y1 = std::min(y1, cairo_image_surface_get_height(target) - oy);
    }
    if (x1 <= x0 || y1 <= y0) return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

void ScaleView::clip(cairo_t* cr, PixelRect r) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_set_matrix(cr, &m);
}

void ScaleView::clipAndClear(cairo_t* cr, PixelRect r) {
    clip(cr, r);
    // A paint of one colour fills the clip whatever the matrix.
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
}

void HostedView::drawChanges(cairo_t* cr, bool, std::vector<PixelRect>& changed) {
    const PixelRect r = ScaleView::frameBounds(cr, designWidth(), designHeight());
    cairo_save(cr);
    ScaleView::clipAndClear(cr, r);
    draw(cr);
    cairo_restore(cr);
    changed.push_back(r);
}

void ScaleView::toDesign(double w, double h, double dw, double dh, double& x, double& y) {
    Fit f = fit(w, h, dw, dh);
    if (!f.scaled) return;
    x = x / f.scale - f.originX;
    y = y / f.scale - f.originY;
}

}  // namespace qrvl
