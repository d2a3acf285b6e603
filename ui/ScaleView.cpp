#include "ui/ScaleView.h"

#include <cairo.h>

#include <algorithm>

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

void ScaleView::toDesign(double w, double h, double dw, double dh, double& x, double& y) {
    Fit f = fit(w, h, dw, dh);
    if (!f.scaled) return;
    x = x / f.scale - f.originX;
    y = y / f.scale - f.originY;
}

}  // namespace qrvl
