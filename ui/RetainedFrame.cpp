#include "ui/RetainedFrame.h"

#include <cairo.h>

#include <algorithm>

#include "ui/ScaleView.h"

namespace qrvl {

RetainedFrame::~RetainedFrame() {
    if (surface_) cairo_surface_destroy(surface_);
}

void clipRects(std::vector<PixelRect>& rects, int width, int height) {
    std::size_t kept = 0;
    for (PixelRect r : rects) {
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.w, width), y1 = std::min(r.y + r.h, height);
        if (x1 <= x0 || y1 <= y0) continue;
        rects[kept++] = {x0, y0, x1 - x0, y1 - y0};
    }
    rects.resize(kept);
}

void RetainedFrame::update(HostedView* view, int width, int height, int scale, std::vector<PixelRect>& changed) {
    changed.clear();
    const int dw = width * std::max(scale, 1), dh = height * std::max(scale, 1);
    if (dw <= 0 || dh <= 0) return;
    if (!surface_ || dw != dw_ || dh != dh_) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = cairo_image_surface_create(opaque_ ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, dw, dh);
        dw_ = dw;
        dh_ = dh;
        full_ = true;
    }
    const double designW = view ? view->designWidth() : 0, designH = view ? view->designHeight() : 0;
    if (view != view_ || designW != designW_ || designH != designH_) full_ = true;
    view_ = view;
    designW_ = designW;
    designH_ = designH;

    const bool full = full_;
    full_ = false;
    cairo_t* cr = cairo_create(surface_);
    if (full) {
        // The letterbox around the design rectangle is the window's
        // background; the view draws only its own rectangle.
        cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    }
    if (view) {
        // The same transform as ScaleView::paint on a surface of the device
        // size: the fit does not depend on the unit the frame is measured in.
        const ScaleView::Fit f = ScaleView::fit(dw, dh, designW, designH);
        if (f.scaled) {
            cairo_scale(cr, f.scale, f.scale);
            cairo_translate(cr, f.originX, f.originY);
        }
        view->drawChanges(cr, full, changed);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    if (full) changed.assign(1, PixelRect {0, 0, dw, dh});
    else clipRects(changed, dw, dh);
}

}  // namespace qrvl
