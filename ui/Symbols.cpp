#include "ui/Symbols.h"

#include <cmath>
#include <cstdio>

namespace qrvl::ui {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Icon {
    const char* name;
    double w, h;
    void (*draw)(cairo_t*);
};

void line(cairo_t* cr, double x0, double y0, double x1, double y1) {
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
}

void strokeRound(cairo_t* cr, double width) {
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
}

// A filled note head (an ellipse tilted up to the right) at (cx, cy).
void noteHead(cairo_t* cr, double cx, double cy, double rx, double ry) {
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, -0.42);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    cairo_restore(cr);
    cairo_fill(cr);
}

// Three faders: vertical tracks with a knob each at a different height.
void sliders(cairo_t* cr) {
    const double xs[3] = {3.5, 9, 14.5};
    const double knobs[3] = {11, 5, 9};
    for (int i = 0; i < 3; ++i) {
        line(cr, xs[i], 1.5, xs[i], 15.5);
        strokeRound(cr, 1.6);
        cairo_rectangle(cr, xs[i] - 3, knobs[i] - 1.6, 6, 3.2);
        cairo_fill(cr);
    }
}

void musicNote(cairo_t* cr) {
    noteHead(cr, 4.4, 14.2, 3.6, 2.7);
    cairo_rectangle(cr, 6.9, 1.6, 1.5, 12.4);
    cairo_fill(cr);
    // The flag, a curved stroke from the stem's top.
    cairo_move_to(cr, 7.6, 1.8);
    cairo_curve_to(cr, 9.2, 4.6, 12.8, 4.8, 12.0, 9.2);
    strokeRound(cr, 1.6);
}

void musicNoteList(cairo_t* cr) {
    for (int i = 0; i < 3; ++i) {
        line(cr, 1.5, 2.5 + i * 4.5, 9.5, 2.5 + i * 4.5);
        strokeRound(cr, 1.5);
    }
    noteHead(cr, 13.0, 14.0, 3.2, 2.4);
    cairo_rectangle(cr, 15.2, 1.4, 1.4, 12.4);
    cairo_fill(cr);
    cairo_move_to(cr, 15.8, 1.6);
    cairo_curve_to(cr, 17.2, 3.6, 19.2, 3.8, 18.6, 7.2);
    strokeRound(cr, 1.4);
}

void questionMark(cairo_t* cr) {
    cairo_move_to(cr, 1.8, 5.6);
    cairo_curve_to(cr, 1.8, 2.6, 3.6, 1.2, 5.6, 1.2);
    cairo_curve_to(cr, 8.0, 1.2, 9.6, 2.8, 9.6, 5.0);
    cairo_curve_to(cr, 9.6, 7.6, 5.6, 8.2, 5.6, 11.6);
    strokeRound(cr, 2.0);
    cairo_arc(cr, 5.6, 16.0, 1.35, 0, 2 * kPi);
    cairo_fill(cr);
}

// An arc with an arrow head at its end, around (cx, cy).
void arcArrow(cairo_t* cr, double cx, double cy, double r, double a0, double a1, double head) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, cx, cy, r, a0, a1);
    strokeRound(cr, 1.7);
    double ex = cx + r * std::cos(a1), ey = cy + r * std::sin(a1);
    // Tangent direction of the clockwise arc at its end.
    double tx = -std::sin(a1), ty = std::cos(a1);
    double nx = std::cos(a1), ny = std::sin(a1);
    cairo_move_to(cr, ex + tx * head, ey + ty * head);
    cairo_line_to(cr, ex + nx * head * 0.9, ey + ny * head * 0.9);
    cairo_line_to(cr, ex - nx * head * 0.9, ey - ny * head * 0.9);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// Two arrows chasing each other round a circle: everyone starts together.
void syncArrows(cairo_t* cr) {
    arcArrow(cr, 10.5, 8.5, 6.5, kPi * 1.05, kPi * 1.82, 2.6);
    arcArrow(cr, 10.5, 8.5, 6.5, kPi * 0.05, kPi * 0.82, 2.6);
}

void equalCircle(cairo_t* cr) {
    cairo_arc(cr, 9, 9, 7.6, 0, 2 * kPi);
    strokeRound(cr, 1.6);
    line(cr, 5.6, 7.1, 12.4, 7.1);
    line(cr, 5.6, 10.9, 12.4, 10.9);
    strokeRound(cr, 1.7);
}

void eyeSlash(cairo_t* cr) {
    // The eye's outline: two arcs meeting at the corners.
    cairo_move_to(cr, 1.5, 8.5);
    cairo_curve_to(cr, 4.5, 3.2, 16.5, 3.2, 19.5, 8.5);
    cairo_curve_to(cr, 16.5, 13.8, 4.5, 13.8, 1.5, 8.5);
    cairo_close_path(cr);
    strokeRound(cr, 1.6);
    cairo_arc(cr, 10.5, 8.5, 2.6, 0, 2 * kPi);
    cairo_fill(cr);
    // The slash, with a gap cut on each side so it reads over the eye.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    line(cr, 3.6, 1.6, 17.4, 15.4);
    strokeRound(cr, 3.8);
    cairo_restore(cr);
    line(cr, 3.6, 1.6, 17.4, 15.4);
    strokeRound(cr, 1.6);
}

// Two arrows round a rounded rectangle: the sides keep taking turns.
void repeatArrows(cairo_t* cr) {
    cairo_move_to(cr, 2.5, 9.5);
    cairo_line_to(cr, 2.5, 7.5);
    cairo_curve_to(cr, 2.5, 5.3, 4.0, 4.0, 6.2, 4.0);
    cairo_line_to(cr, 14.6, 4.0);
    strokeRound(cr, 1.7);
    cairo_move_to(cr, 17.4, 4.0);
    cairo_line_to(cr, 14.0, 1.0);
    cairo_line_to(cr, 14.0, 7.0);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_move_to(cr, 16.5, 6.5);
    cairo_line_to(cr, 16.5, 8.5);
    cairo_curve_to(cr, 16.5, 10.7, 15.0, 12.0, 12.8, 12.0);
    cairo_line_to(cr, 4.4, 12.0);
    strokeRound(cr, 1.7);
    cairo_move_to(cr, 1.6, 12.0);
    cairo_line_to(cr, 5.0, 9.0);
    cairo_line_to(cr, 5.0, 15.0);
    cairo_close_path(cr);
    cairo_fill(cr);
}

// A tray with an arrow going into it: save to a file.
void squareArrowDown(cairo_t* cr) {
    cairo_move_to(cr, 5.0, 7.0);
    cairo_line_to(cr, 3.2, 7.0);
    cairo_curve_to(cr, 2.2, 7.0, 1.5, 7.7, 1.5, 8.7);
    cairo_line_to(cr, 1.5, 16.3);
    cairo_curve_to(cr, 1.5, 17.3, 2.2, 18.0, 3.2, 18.0);
    cairo_line_to(cr, 12.8, 18.0);
    cairo_curve_to(cr, 13.8, 18.0, 14.5, 17.3, 14.5, 16.3);
    cairo_line_to(cr, 14.5, 8.7);
    cairo_curve_to(cr, 14.5, 7.7, 13.8, 7.0, 12.8, 7.0);
    cairo_line_to(cr, 11.0, 7.0);
    strokeRound(cr, 1.5);
    line(cr, 8, 1.2, 8, 12.0);
    strokeRound(cr, 1.6);
    cairo_move_to(cr, 4.8, 9.0);
    cairo_line_to(cr, 8.0, 12.4);
    cairo_line_to(cr, 11.2, 9.0);
    strokeRound(cr, 1.6);
}

const Icon kIcons[] = {
    {"slider.vertical.3", 18, 17, sliders},
    {"music.note", 13, 17.5, musicNote},
    {"music.note.list", 20, 17, musicNoteList},
    {"questionmark", 11.5, 17.5, questionMark},
    {"arrow.triangle.2.circlepath", 21, 17, syncArrows},
    {"equal.circle", 18, 18, equalCircle},
    {"eye.slash", 21, 17, eyeSlash},
    {"repeat", 19, 16, repeatArrows},
    {"square.and.arrow.down", 16, 19.5, squareArrowDown},
};

const Icon* find(const std::string& name) {
    for (const auto& i : kIcons)
        if (name == i.name) return &i;
    return nullptr;
}

}  // namespace

bool symbolSize(const std::string& name, double* w, double* h) {
    const Icon* i = find(name);
    if (!i) return false;
    *w = i->w;
    *h = i->h;
    return true;
}

bool drawIcon(cairo_t* cr, const std::string& name) {
    const Icon* i = find(name);
    if (!i) return false;
    cairo_save(cr);
    cairo_new_path(cr);
    i->draw(cr);
    cairo_restore(cr);
    return true;
}

SymbolCache::~SymbolCache() {
    for (auto& [k, e] : entries_)
        for (auto& [sz, s] : e.images) cairo_surface_destroy(s);
}

std::string SymbolCache::key(const std::string& name, Rgba c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "|%.3f|%.3f|%.3f|%.3f", c.r, c.g, c.b, c.a);
    return name + buf;
}

bool SymbolCache::draw(cairo_t* cr, const std::string& name, Rect r, Rgba c) {
    double iw = 0, ih = 0;
    if (!symbolSize(name, &iw, &ih) || r.empty()) return false;
    double s = std::min(r.h / ih, r.w / iw);
    double dw = iw * s, dh = ih * s;
    double x = r.x + (r.w - dw) / 2, y = r.y + (r.h - dh) / 2;

    // The image is made at the device size it is shown at, so that it stays
    // sharp at every scale of the window.
    double ux = dw, uy = dh;
    cairo_user_to_device_distance(cr, &ux, &uy);
    int pw = std::max(1, static_cast<int>(std::ceil(std::fabs(ux))));
    int ph = std::max(1, static_cast<int>(std::ceil(std::fabs(uy))));

    Entry& e = entries_[key(name, c)];
    cairo_surface_t*& img = e.images[{pw, ph}];
    if (!img) {
        img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pw, ph);
        cairo_t* ic = cairo_create(img);
        cairo_scale(ic, pw / iw, ph / ih);
        // Draw the symbol, then give its own pixels the colour (source-atop).
        cairo_set_source_rgb(ic, 0, 0, 0);
        drawIcon(ic, name);
        cairo_set_operator(ic, CAIRO_OPERATOR_ATOP);
        setSource(ic, c);
        cairo_paint(ic);
        cairo_destroy(ic);
    }
    cairo_save(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, dw / pw, dh / ph);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return true;
}

}  // namespace qrvl::ui
