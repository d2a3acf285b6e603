#include "ui/Mark.h"

#include <cmath>
#include <mutex>

#include "ui/Kit.h"

namespace qrvl::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A dial ring with its knob (the comparison dial) and three level bars in
// the colours of A, B and C.
cairo_surface_t* makeMark() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 193, 96);
    cairo_t* cr = cairo_create(s);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

    cairo_pattern_t* ring = cairo_pattern_create_linear(10, 8, 86, 88);
    cairo_pattern_add_color_stop_rgba(ring, 0, 1, 1, 1, 0.96);
    cairo_pattern_add_color_stop_rgba(ring, 1, 0.64, 0.66, 0.70, 0.96);
    cairo_set_source(cr, ring);
    cairo_set_line_width(cr, 11);
    cairo_arc(cr, 48, 48, 36, 0, 2 * kPi);
    cairo_stroke(cr);
    cairo_pattern_destroy(ring);

    // The position arc and knob in A's blue: the mix the producer compares.
    setSource(cr, hex(kSideA, 1));
    cairo_set_line_width(cr, 11);
    cairo_arc(cr, 48, 48, 36, -kPi / 2, kPi * 0.28);
    cairo_stroke(cr);
    cairo_arc(cr, 48 + 36 * std::cos(kPi * 0.28), 48 + 36 * std::sin(kPi * 0.28), 9, 0, 2 * kPi);
    cairo_fill(cr);

    // A play triangle in the middle of the dial.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.96);
    cairo_move_to(cr, 41, 34);
    cairo_line_to(cr, 61, 48);
    cairo_line_to(cr, 41, 62);
    cairo_close_path(cr);
    cairo_fill(cr);

    // The three sides as bars, bottom-aligned.
    const double heights[3] = {58, 86, 44};
    const std::uint32_t colours[3] = {kSideA, kSideB, kSideC};
    for (int i = 0; i < 3; ++i) {
        setSource(cr, hex(colours[i], 1));
        roundedRect(cr, {110.0 + i * 29, 91 - heights[i], 20, heights[i]}, 6);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

}  // namespace

cairo_surface_t* markImage() {
    static std::once_flag once;
    static cairo_surface_t* image = nullptr;
    std::call_once(once, [] { image = makeMark(); });
    return image;
}

}  // namespace qrvl::ui
