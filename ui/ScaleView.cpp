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

void HostedView::drawChanges(cairo_t* cr, bool, std::vector<PixelRect>& changed) {
    // The design rectangle on the device, widened to whole pixels.
    double x0 = 0, y0 = 0, x1 = designWidth(), y1 = designHeight();
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    PixelRect r;
    r.x = static_cast<int>(std::floor(std::min(x0, x1)));
    r.y = static_cast<int>(std::floor(std::min(y0, y1)));
    r.w = static_cast<int>(std::ceil(std::max(x0, x1))) - r.x;
    r.h = static_cast<int>(std::ceil(std::max(y0, y1))) - r.y;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
    cairo_restore(cr);
    draw(cr);
    changed.push_back(r);
}

void ScaleView::toDesign(double w, double h, double dw, double dh, double& x, double& y) {
    Fit f = fit(w, h, dw, dh);
    if (!f.scaled) return;
    x = x / f.scale - f.originX;
    y = y / f.scale - f.originY;
}

}  // namespace qrvl
