#include "ui/RetainedFrame.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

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
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const std::size_t bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_)) * dh;
    if (full || !data || shown_.size() != bytes) {
        changed.assign(1, PixelRect {0, 0, dw, dh});
        if (data) shown_.assign(data, data + bytes);
        else shown_.clear();
        return;
    }
    clipRects(changed, dw, dh);
    keepDiffering(changed);
}

void RetainedFrame::copyRects(cairo_surface_t* target, const std::vector<PixelRect>& rects) const {
    if (rects.empty() || !surface_ || cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return;
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, surface_, 0, 0);
    for (const PixelRect& r : rects) {
        cairo_save(cr);
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        cairo_clip(cr);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
}

void RetainedFrame::keepDiffering(std::vector<PixelRect>& changed) {
    if (changed.empty()) return;
    // A view draws again whole parts in which most pixels come out as they
    // were (a panel around a moving number, the whole frame while music
    // plays): what a host then puts on the screen is only the cells that
    // really changed. Comparing what was drawn costs a small part of drawing
    // it. Only the pixels drawn can differ: in each cell, the box of what
    // the rectangles drawn cover of it is compared.
    const int cols = (dw_ + kCell - 1) / kCell, rows = (dh_ + kCell - 1) / kCell;
    touched_.assign(static_cast<std::size_t>(cols) * rows, Box4 {INT_MAX, INT_MAX, INT_MIN, INT_MIN});
    for (const PixelRect& r : changed)
        for (int row = r.y / kCell; row <= (r.y + r.h - 1) / kCell; ++row)
            for (int col = r.x / kCell; col <= (r.x + r.w - 1) / kCell; ++col) {
                Box4& b = touched_[static_cast<std::size_t>(row) * cols + col];
                b.x0 = std::min(b.x0, std::max(r.x, col * kCell));
                b.y0 = std::min(b.y0, std::max(r.y, row * kCell));
                b.x1 = std::max(b.x1, std::min(r.x + r.w, (col + 1) * kCell));
                b.y1 = std::max(b.y1, std::min(r.y + r.h, (row + 1) * kCell));
            }
    changed.clear();

    unsigned char* now = cairo_image_surface_get_data(surface_);
    const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
    auto px = [stride](const unsigned char* base, int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, base + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
        return v;
    };
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            const Box4& drawn = touched_[static_cast<std::size_t>(row) * cols + col];
            if (drawn.x1 <= drawn.x0 || drawn.y1 <= drawn.y0) continue;
            const int x0 = drawn.x0, x1 = drawn.x1, y0 = drawn.y0, y1 = drawn.y1;
            const std::size_t at = static_cast<std::size_t>(x0) * 4, len = static_cast<std::size_t>(x1 - x0) * 4;
            int bx0 = x1, bx1 = x0, by0 = y1, by1 = y0;
            for (int y = y0; y < y1; ++y) {
                const std::size_t line = static_cast<std::size_t>(y) * stride + at;
                if (std::memcmp(now + line, shown_.data() + line, len) == 0) continue;
                int l = x0, r = x1 - 1;
                while (px(now, l, y) == px(shown_.data(), l, y)) ++l;
                while (px(now, r, y) == px(shown_.data(), r, y)) --r;
                bx0 = std::min(bx0, l), bx1 = std::max(bx1, r + 1);
                by0 = std::min(by0, y), by1 = y + 1;
                std::memcpy(shown_.data() + line, now + line, len);
            }
            if (by1 <= by0) continue;
            // Next to the cell before it in the row, with the same rows: one
            // rectangle.
            PixelRect box {bx0, by0, bx1 - bx0, by1 - by0};
            if (!changed.empty()) {
                PixelRect& last = changed.back();
                const int cellX = col * kCell;
                if (last.y == box.y && last.h == box.h && last.x + last.w == cellX && box.x == cellX) {
                    last.w = box.x + box.w - last.x;
                    continue;
                }
            }
            changed.push_back(box);
        }
    }
}

}  // namespace qrvl
