#pragma once

// Pixels of the plugin's UI as a host shows it, against the view drawn by the
// test itself at the same size on the same record: what quorvel-plugin-view
// (or the program's window) would show there.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "ViewStates.h"
#include "link/RefClient.h"
#include "ui/HostedPremView.h"
#include "ui/QRVLPremView.h"
#include "ui/ScaleView.h"

namespace qrvl::test {

// An opaque image, owned.
using Image = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

inline Image makeImage(int w, int h) {
    return Image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h), cairo_surface_destroy);
}

inline Image loadPng(const std::string& path) {
    Image img(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS) return Image(nullptr, cairo_surface_destroy);
    return img;
}

inline int widthOf(cairo_surface_t* s) { return s ? cairo_image_surface_get_width(s) : 0; }
inline int heightOf(cairo_surface_t* s) { return s ? cairo_image_surface_get_height(s) : 0; }

// The view on `rc`, ticked as a host would have ticked it for a while, then
// drawn scaled into w x h pixels; `act` is what the user did on it first.
struct Reference {
    HostedPremView view;
    Image img;
    Reference(std::shared_ptr<RefClient> rc, int w, int h, const std::string& host,
              void (*act)(QRVLPremView&) = nullptr)
        : view(std::move(rc)), img(makeImage(w, h)) {
        view.view().setHostName(host);
        if (act) act(view.view());
        for (int i = 0; i < 40; ++i) view.tick();
        cairo_t* cr = cairo_create(img.get());
        ScaleView::paint(cr, w, h, view.designWidth(), view.designHeight(), &view);
        cairo_destroy(cr);
        cairo_surface_flush(img.get());
    }
    // The centre of a rectangle of the last frame (content coordinates by
    // default, as the view stores most of them), in pixels at scale 1.
    static std::pair<int, int> centre(ui::Rect r, bool content = true) {
        const double dy = content ? 12 : 0;
        return {static_cast<int>(std::lround(r.x + r.w / 2)), static_cast<int>(std::lround(r.y + dy + r.h / 2))};
    }
};

// Pixels that differ visibly between a shot and the reference. The dial's
// ring of spectrum petals moves with time, so it is left out: the two images
// are drawn a moment apart. Everything else is the same pixels, so a single
// glyph of difference (some 50 pixels) shows. Every pixel differs when the
// sizes do.
constexpr int kSamePixels = 10;
inline int differing(cairo_surface_t* shot, cairo_surface_t* ref) {
    const int w = widthOf(shot), h = heightOf(shot);
    if (w == 0 || w != widthOf(ref) || h != heightOf(ref)) return std::max(w * h, 1);
    cairo_surface_flush(shot);
    const double scale = w / 620.0;
    const double cx = 115 * scale, cy = 150 * scale, ring = 100 * scale;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (std::hypot(x - cx, y - cy) < ring) continue;
            const testui::Pixel a = testui::pixelAt(shot, x, y), b = testui::pixelAt(ref, x, y);
            if (std::abs(a.r - b.r) > 8 || std::abs(a.g - b.g) > 8 || std::abs(a.b - b.b) > 8) ++bad;
        }
    return bad;
}

}  // namespace qrvl::test
