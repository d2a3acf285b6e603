/*
 * Provides the test pictures used to compare cairo's drawing with the view's own, byte for byte.
 * bothWays prepares two fresh images through checkCanvas, has the callback draw on them, and hands
 * both to differentPixels, which also frees them.
 */
#include "ui/CairoCheck.h"

#include <cstring>

namespace qrvl::ui {

cairo_t* checkCanvas(cairo_surface_t* s, double scale, double ox, double oy) {
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* under = cairo_pattern_create_linear(0, 0, w, h);
    cairo_pattern_add_color_stop_rgba(under, 0, 0.9, 0.2, 0.1, 1);
    cairo_pattern_add_color_stop_rgba(under, 0.5, 0.1, 0.8, 0.3, 1);
    cairo_pattern_add_color_stop_rgba(under, 0.51, 0.3, 0.3, 0.8, 0.45);
    cairo_pattern_add_color_stop_rgba(under, 1, 0.1, 0.3, 0.8, 0.7);
    cairo_set_source(cr, under);
    cairo_paint(cr);
    cairo_pattern_destroy(under);
    // Clipped before the scale and origin are set, so the box lies on whole device pixels whatever
    // they are.
    cairo_rectangle(cr, 1, 1, w - 2, h - 2);
    cairo_clip(cr);
    cairo_scale(cr, scale, scale);
    cairo_translate(cr, ox, oy);
    return cr;
}

bool differentPixels(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    // Whole rows are compared by a's stride and height, so b must have the same format and size.
    const size_t size = static_cast<size_t>(cairo_image_surface_get_stride(a)) * cairo_image_surface_get_height(a);
    const bool differ = std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b), size) != 0;
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
    return differ;
}

size_t bothWays(int w, int h, const std::function<size_t(cairo_t*, int, int)>& draw) {
    size_t differ = 0;
    // Stops after the first k that differs, so the count is not a total over all four. k = 2 draws
    // at scale 1.7 with origin (0.74, 1.22).
    for (int k = 0; k < 4 && differ == 0; ++k) {
        const double scale = 1 + 0.35 * k, ox = 0.37 * k, oy = 0.61 * k;
        cairo_surface_t* out[2];
        for (int way = 0; way < 2; ++way) {
            out[way] = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = checkCanvas(out[way], scale, ox, oy);
            differ += draw(cr, way, k);
            cairo_destroy(cr);
            cairo_surface_flush(out[way]);
        }
        differ += differentPixels(out[0], out[1]);
    }
    return differ;
}

}  // namespace qrvl::ui
