#include "ui/Kit.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "ui/CairoCheck.h"
#include "ui/Glow.h"
#include "ui/Symbols.h"

namespace qrvl::ui {

// A layout's glyphs as pango's cairo renderer draws them: per run its font
// and origin, per glyph its index and offset from the run, in the numbers
// pango adds (Pango units turned into doubles as it turns them).
struct Text::Glyphs {
    struct At {
        unsigned long index;
        double x, y;
        bool raised;  // pango adds y only where it is not 0
    };
    struct Run {
        cairo_scaled_font_t* font = nullptr;
        double x = 0, y = 0;
        std::vector<At> at;
    };
    std::vector<Run> runs;
    bool plain = true;
    ~Glyphs() {
        for (Run& r : runs) cairo_scaled_font_destroy(r.font);
    }
};

}  // namespace qrvl::ui

// A renderer that draws nothing: pango lays a layout out through it, and it
// keeps what pango's cairo renderer would be given to draw.
struct QrvlGlyphRecorder {
    PangoRenderer parent;
    void* out;
};
struct QrvlGlyphRecorderClass {
    PangoRendererClass parent;
};

namespace qrvl::ui {
namespace {

Text::Glyphs*& recorded(PangoRenderer* r) { return reinterpret_cast<Text::Glyphs*&>(reinterpret_cast<QrvlGlyphRecorder*>(r)->out); }

}  // namespace
}  // namespace qrvl::ui

static void qrvl_glyph_recorder_init(QrvlGlyphRecorder* self, gpointer) { self->out = nullptr; }

// Anything drawn besides glyphs (lines, boxes, shapes): pango draws the text.
static void qrvl_glyph_recorder_not_plain(PangoRenderer* self) {
    if (qrvl::ui::recorded(self)) qrvl::ui::recorded(self)->plain = false;
}

static void qrvl_glyph_recorder_class_init(QrvlGlyphRecorderClass* klass, gpointer) {
    using qrvl::ui::recorded;
    PangoRendererClass* r = PANGO_RENDERER_CLASS(klass);
    r->draw_glyphs = [](PangoRenderer* self, PangoFont* font, PangoGlyphString* glyphs, int x, int y) {
        qrvl::ui::Text::Glyphs* out = recorded(self);
        // A colour or alpha of the text's own, or a font cairo cannot draw
        // (pango then draws boxes): pango draws it.
        cairo_scaled_font_t* sf = font && PANGO_IS_CAIRO_FONT(font)
                                      ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font))
                                      : nullptr;
        if (!out || pango_renderer_get_color(self, PANGO_RENDER_PART_FOREGROUND) ||
            pango_renderer_get_alpha(self, PANGO_RENDER_PART_FOREGROUND) || !sf ||
            cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
            if (out) out->plain = false;
            return;
        }
        qrvl::ui::Text::Glyphs::Run run;
        run.font = cairo_scaled_font_reference(sf);
        run.x = static_cast<double>(x) / PANGO_SCALE;
        run.y = static_cast<double>(y) / PANGO_SCALE;
        int position = 0;
        for (int i = 0; i < glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& gi = glyphs->glyphs[i];
            if (gi.glyph != PANGO_GLYPH_EMPTY) {
                if (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) out->plain = false;
                run.at.push_back({gi.glyph, static_cast<double>(position + gi.geometry.x_offset) / PANGO_SCALE,
                                  static_cast<double>(gi.geometry.y_offset) / PANGO_SCALE, gi.geometry.y_offset != 0});
            }
            position += gi.geometry.width;
        }
        out->runs.push_back(std::move(run));
    };
    r->draw_glyph_item = [](PangoRenderer* self, const char*, PangoGlyphItem* item, int x, int y) {
        PANGO_RENDERER_GET_CLASS(self)->draw_glyphs(self, item->item->analysis.font, item->glyphs, x, y);
    };
    constexpr auto mark = qrvl_glyph_recorder_not_plain;
    r->draw_rectangle = [](PangoRenderer* self, PangoRenderPart, int, int, int, int) { mark(self); };
    r->draw_error_underline = [](PangoRenderer* self, int, int, int, int) { mark(self); };
    r->draw_shape = [](PangoRenderer* self, PangoAttrShape*, int, int) { mark(self); };
    r->draw_trapezoid = [](PangoRenderer* self, PangoRenderPart, double, double, double, double, double, double) {
        mark(self);
    };
}

// The recorder's type, named after this copy of the code: a host may load
// two modules that carry it (a plugin's UI beside another), and a type's
// name is the process's. Invalid (nothing recorded, pango draws) where it
// cannot be registered.
static GType qrvl_glyph_recorder_get_type() {
    static const GType type = [] {
        static const char anchor = 0;
        char name[64];
        std::snprintf(name, sizeof name, "QrvlGlyphRecorder%p", static_cast<const void*>(&anchor));
        for (char* c = name; *c; ++c)
            if (!g_ascii_isalnum(*c)) *c = '_';
        return g_type_register_static_simple(
            PANGO_TYPE_RENDERER, g_intern_string(name), sizeof(QrvlGlyphRecorderClass),
            reinterpret_cast<GClassInitFunc>(qrvl_glyph_recorder_class_init), sizeof(QrvlGlyphRecorder),
            reinterpret_cast<GInstanceInitFunc>(qrvl_glyph_recorder_init), static_cast<GTypeFlags>(0));
    }();
    return type;
}

namespace qrvl::ui {

void setSource(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void roundedRect(cairo_t* cr, Rect r, double radius) {
    radius = std::max(0.0, std::min(radius, std::min(r.w, r.h) / 2));
    constexpr double kPi = 3.14159265358979323846;
    cairo_new_sub_path(cr);
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.w, r.h);
        return;
    }
    cairo_arc(cr, r.x + r.w - radius, r.y + radius, radius, -kPi / 2, 0);
    cairo_arc(cr, r.x + r.w - radius, r.y + r.h - radius, radius, 0, kPi / 2);
    cairo_arc(cr, r.x + radius, r.y + r.h - radius, radius, kPi / 2, kPi);
    cairo_arc(cr, r.x + radius, r.y + radius, radius, kPi, 1.5 * kPi);
    cairo_close_path(cr);
}

void fillRect(cairo_t* cr, Rect r, Rgba c) {
    setSource(cr, c);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_fill(cr);
}

void fillRounded(cairo_t* cr, Rect r, double radius, Rgba c) {
    setSource(cr, c);
    roundedRect(cr, r, radius);
    cairo_fill(cr);
}

void strokeRounded(cairo_t* cr, Rect r, double radius, double width, Rgba c) {
    setSource(cr, c);
    roundedRect(cr, r, radius);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// ---- fonts --------------------------------------------------------------

namespace {

std::mutex gFontMutex;
std::string gFamily;

std::string resolveFamily() {
    for (const std::string& f : preferredFamilies())
        if (familyInstalled(f)) return f;
    // Whatever the machine calls sans-serif; Pango and fontconfig then find
    // a face for every character, so every text is still drawn.
    std::string out = "sans-serif";
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (p) {
        FcConfigSubstitute(nullptr, p, FcMatchPattern);
        FcDefaultSubstitute(p);
        FcResult res;
        FcPattern* m = FcFontMatch(nullptr, p, &res);
        FcChar8* fam = nullptr;
        if (m && FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
            out = reinterpret_cast<const char*>(fam);
        if (m) FcPatternDestroy(m);
        FcPatternDestroy(p);
    }
    return out;
}

PangoWeight pangoWeight(Weight w) {
    switch (w) {
    case Weight::Medium: return PANGO_WEIGHT_MEDIUM;
    case Weight::Semibold: return PANGO_WEIGHT_SEMIBOLD;
    case Weight::Bold: return PANGO_WEIGHT_BOLD;
    default: return PANGO_WEIGHT_NORMAL;
    }
}

}  // namespace

// Interface faces in the order they fit this view, measured against every
// text of its own at scale 1; the first one installed wins. Lato (which the
// program's package depends on) fits them all, with a real medium and
// semibold; the wider Open Sans, Inter and Noto Sans cut one or two; the
// rest have no semibold. DejaVu Sans is on nearly every Linux desktop but
// cuts the slider's loop hint and the plugin's longer labels.
const std::vector<std::string>& preferredFamilies() {
    static const std::vector<std::string> families = {"Lato", "Open Sans", "Inter", "Noto Sans", "Cantarell",
                                                      "Roboto", "Liberation Sans", "DejaVu Sans"};
    return families;
}

bool familyInstalled(const std::string& family) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, p, os);
    bool found = set && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    return found;
}

const std::string& fontFamily() {
    std::lock_guard<std::mutex> g(gFontMutex);
    if (gFamily.empty()) gFamily = resolveFamily();
    return gFamily;
}

void setFontFamily(const std::string& family) {
    std::lock_guard<std::mutex> g(gFontMutex);
    gFamily = family;
}

// ---- text ---------------------------------------------------------------

Text::Text() {
    ctx_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    // Layouts in design units, identical at every scale: no hinted metrics,
    // glyphs placed at fractional positions.
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(ctx_, fo);
    cairo_font_options_destroy(fo);
    pango_cairo_context_set_resolution(ctx_, 72);
    pango_context_set_round_glyph_positions(ctx_, FALSE);
}

Text::~Text() {
    for (auto& [k, e] : cache_) g_object_unref(e.layout);
    g_object_unref(ctx_);
}

void Text::begin(cairo_t*) {
    ++frame_;
    // A text that changes while music plays (a hold, a loudness figure)
    // keeps coming back to the same few dozen values, and laying one out
    // anew (its font features compiled into a shaping plan) costs many times
    // drawing it: texts stay for a minute unused, up to kKeptLayouts of them,
    // the least recently drawn going first.
    if (frame_ % 20 == 0 || cache_.size() > kKeptLayouts) {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (frame_ - it->second.usedAt > kLayoutFrames) {
                g_object_unref(it->second.layout);
                it = cache_.erase(it);
            } else {
                ++it;
            }
        }
        while (cache_.size() > kKeptLayouts) {
            auto oldest = std::min_element(cache_.begin(), cache_.end(), [](const auto& a, const auto& b) {
                return a.second.usedAt < b.second.usedAt;
            });
            g_object_unref(oldest->second.layout);
            cache_.erase(oldest);
        }
    }
    if (ellipsized_.size() > 512) ellipsized_.clear();
    shortened_.clear();
}

Text::Entry& Text::layout(const std::string& text, const Attr& a, double maxWidth, Trunc trunc, int wrap) {
    // The text, then its attributes as they are (every text of a frame
    // looks its layout up: no formatting).
    struct Tail {
        double size, kern, maxWidth;
        int weight, trunc, wrap, tabular;
    } tail {a.font.size, a.kern, maxWidth, static_cast<int>(a.font.weight), static_cast<int>(trunc), wrap,
            a.font.tabular ? 1 : 0};
    std::string key;
    key.reserve(text.size() + 1 + sizeof tail);
    key.append(text).push_back('\x1f');
    key.append(reinterpret_cast<const char*>(&tail), sizeof tail);
    auto it = cache_.find(key);
    if (it != cache_.end()) {
        it->second.usedAt = frame_;
        return it->second;
    }
    PangoLayout* l = pango_layout_new(ctx_);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, fontFamily().c_str());
    pango_font_description_set_absolute_size(fd, a.font.size * PANGO_SCALE);
    pango_font_description_set_weight(fd, pangoWeight(a.font.weight));
    pango_layout_set_font_description(l, fd);
    pango_font_description_free(fd);
    PangoAttrList* attrs = pango_attr_list_new();
    if (a.kern != 0) pango_attr_list_insert(attrs, pango_attr_letter_spacing_new(static_cast<int>(std::lround(a.kern * PANGO_SCALE))));
    if (a.font.tabular) pango_attr_list_insert(attrs, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(l, attrs);
    pango_attr_list_unref(attrs);
    pango_layout_set_single_paragraph_mode(l, TRUE);
    if (wrap != 0 && maxWidth > 0) {
        pango_layout_set_width(l, static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_wrap(l, wrap == 2 ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
    } else if (trunc == Trunc::Tail && maxWidth > 0) {
        pango_layout_set_width(l, static_cast<int>(maxWidth * PANGO_SCALE));
        pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(l, nullptr, &logical);
    Entry e {l, logical.width / double(PANGO_SCALE), logical.height / double(PANGO_SCALE), frame_, nullptr};
    if (trunc == Trunc::Tail && maxWidth > 0) {
        // With a width set the logical rectangle is that width; measure the
        // line itself.
        PangoLayoutLine* line = pango_layout_get_line_readonly(l, 0);
        if (line) {
            pango_layout_line_get_extents(line, nullptr, &logical);
            e.w = logical.width / double(PANGO_SCALE);
        }
    }
    // What pango would draw: it lays the text out again for every drawing.
    if (const GType type = qrvl_glyph_recorder_get_type(); type != G_TYPE_INVALID) {
        auto glyphs = std::make_shared<Glyphs>();
        PangoRenderer* recorder = PANGO_RENDERER(g_object_new(type, nullptr));
        recorded(recorder) = glyphs.get();
        pango_renderer_draw_layout(recorder, l, 0, 0);
        recorded(recorder) = nullptr;
        g_object_unref(recorder);
        if (glyphs->plain) e.glyphs = std::move(glyphs);
    }
    return cache_.emplace(std::move(key), e).first->second;
}

void Text::show(cairo_t* cr, Entry& e, double x, double y, Rgba c) {
    // Glyphs may stand out of the line box (accents, overhangs), never by
    // as much as its height.
    if (damage_ && !damage_->touches(cr, {x - e.h, y - e.h, e.w + 2 * e.h, 3 * e.h})) return;
    setSource(cr, c);
    cairo_move_to(cr, x, y);
    const bool direct = e.glyphs && (route_ == Route::Glyphs || (route_ == Route::Checked && glyphsAgree()));
    if (!direct) {
        pango_cairo_show_layout(cr, e.layout);
        cairo_new_path(cr);
        return;
    }
    // Each run as pango's cairo renderer draws it: from the current point,
    // in the run's font, the same sums in the same order.
    double ox = 0, oy = 0;
    cairo_get_current_point(cr, &ox, &oy);
    for (const Glyphs::Run& run : e.glyphs->runs) {
        const double bx = ox + run.x, by = oy + run.y;
        glyphBuffer_.resize(run.at.size());
        for (size_t i = 0; i < run.at.size(); ++i) {
            const Glyphs::At& g = run.at[i];
            glyphBuffer_[i] = {g.index, bx + g.x, g.raised ? by + g.y : by};
        }
        cairo_save(cr);
        cairo_set_scaled_font(cr, run.font);
        cairo_show_glyphs(cr, glyphBuffer_.data(), static_cast<int>(glyphBuffer_.size()));
        cairo_restore(cr);
    }
    cairo_new_path(cr);
}

namespace {

CairoCheck gGlyphCheck;

}  // namespace

bool Text::glyphsAgree() {
    return gGlyphCheck.passes(glyphDifferences, [](std::size_t differ) {
        return std::string("view: drawing texts by their glyphs and pango's drawing (") + pango_version_string() +
               ", cairo " + cairo_version_string() + ") differ in " + std::to_string(differ) +
               " of their checks; pango draws every text";
    });
}

std::size_t Text::glyphDifferences() {
    // The view's kinds of text (tabular digits, letter spacing both ways,
    // an ellipsis, wrapped lines, symbols), both ways.
    struct Sample {
        const char* text;
        Attr a;
        double maxWidth;
        Trunc trunc;
        int wrap;
    };
    const Sample samples[] = {
        {"1:02:05", {mono(17, Weight::Semibold), white(0.97), -0.3}, -1, Trunc::None, 0},
        {"\u2013:\u2013\u2013  -14.8  \u2013\u221e", {mono(7.5, Weight::Medium), rgb(255, 77, 94), 0}, -1, Trunc::None, 0},
        {"TESSAWAY QUORVEL", {sys(10.5, Weight::Bold), white(1), 3}, -1, Trunc::None, 0},
        {"Spotify \u00b7 Midnight City (Extended Mix)", {sys(11.5, Weight::Medium), white(0.92), 0.1}, 90,
         Trunc::Tail, 0},
        {"\u27f2  drag here to loop, \u25bc \u21ba Reset", {sys(9, Weight::Semibold), white(0.8), 0}, -1,
         Trunc::None, 0},
        {"Level notes are kept for every reference and side, and come back when it does.",
         {sys(9), white(0.85), 0}, 120, Trunc::None, 1},
    };
    Text t;
    std::size_t differ = bothWays(400, 300, [&](cairo_t* cr, int way, int) -> std::size_t {
        t.route_ = way == 0 ? Route::Pango : Route::Glyphs;
        double y = 4;
        for (const Sample& s : samples) {
            Entry& e = t.layout(s.text, s.a, s.maxWidth, s.trunc, s.wrap);
            t.show(cr, e, 3.3, y, s.a.color);
            y += e.h + 2;
        }
        return 0;
    });
    // Every sample must have been drawn by its glyphs.
    for (const Sample& s : samples)
        if (!t.layout(s.text, s.a, s.maxWidth, s.trunc, s.wrap).glyphs) ++differ;
    return differ;
}

double Text::width(const std::string& text, const Attr& a) { return text.empty() ? 0 : layout(text, a).w; }
double Text::height(const std::string& text, const Attr& a) { return layout(text.empty() ? " " : text, a).h; }

void Text::draw(cairo_t* cr, const std::string& text, double x, double y, const Attr& a) {
    if (text.empty()) return;
    show(cr, layout(text, a), x, y, a.color);
}

void Text::drawRight(cairo_t* cr, const std::string& text, double x, double y, const Attr& a) {
    if (text.empty()) return;
    Entry& e = layout(text, a);
    show(cr, e, x - e.w, y, a.color);
}

void Text::drawCentred(cairo_t* cr, const std::string& text, double cx, double y, const Attr& a) {
    if (text.empty()) return;
    Entry& e = layout(text, a);
    show(cr, e, cx - e.w / 2, y, a.color);
}

void Text::path(cairo_t* cr, const std::string& text, double x, double y, const Attr& a) {
    if (text.empty()) return;
    Entry& e = layout(text, a);
    cairo_move_to(cr, x, y);
    pango_cairo_layout_path(cr, e.layout);
}

std::string Text::middleEllipsis(const std::string& text, double maxWidth, const Attr& a) {
    if (width(text, a) <= maxWidth) return text;
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x1f%.3f|%d|%d|%.3f|%.3f", a.font.size, static_cast<int>(a.font.weight),
                  a.font.tabular ? 1 : 0, a.kern, maxWidth);
    std::string key = text + buf;
    auto it = ellipsized_.find(key);
    if (it != ellipsized_.end()) return it->second;

    // Character boundaries (UTF-8 lead bytes).
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    const size_t n = starts.size();
    auto shortened = [&](size_t keep) {
        size_t head = (keep + 1) / 2, tail = keep / 2;
        std::string s = text.substr(0, head < n ? starts[head] : text.size());
        s += "\u2026";
        if (tail > 0) s += text.substr(starts[n - tail]);
        return s;
    };
    // The most characters that still fit, beginning and end kept evenly.
    size_t lo = 0, hi = n > 0 ? n - 1 : 0;
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        if (width(shortened(mid), a) <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    std::string out = shortened(lo);
    ellipsized_.emplace(std::move(key), out);
    return out;
}

void Text::drawWrapped(cairo_t* cr, const std::string& text, Rect r, const Attr& a, bool anyChar) {
    if (text.empty() || r.empty()) return;
    Entry& e = layout(text, a, r.w, Trunc::None, anyChar ? 2 : 1);
    if (keepShortened_ && e.h > r.h + 0.5) shortened_.push_back({text, r.h, e.h});
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.w, r.h);
    cairo_clip(cr);
    show(cr, e, r.x, r.y, a.color);
    cairo_restore(cr);
}

double Text::drawIn(cairo_t* cr, const std::string& text, Rect r, const Attr& a, Align align, Trunc trunc) {
    if (text.empty()) return 0;
    Entry* e = &layout(text, a);
    if (keepShortened_ && trunc != Trunc::None && e->w > r.w) shortened_.push_back({text, r.w, e->w});
    if (trunc == Trunc::Middle && e->w > r.w)
        e = &layout(middleEllipsis(text, r.w, a), a);
    else if (trunc == Trunc::Tail && e->w > r.w)
        e = &layout(text, a, r.w, Trunc::Tail);
    double x = r.x;
    if (align == Align::Centre)
        x = r.x + (r.w - e->w) / 2;
    else if (align == Align::Right)
        x = r.x + r.w - e->w;
    show(cr, *e, x, r.y, a.color);
    return e->w;
}

void Text::drawLine(cairo_t* cr, const std::string& text, Rect r, Font f, Rgba c, bool centre) {
    drawIn(cr, text, r, {f, c, 0.1}, centre ? Align::Centre : Align::Left, Trunc::Middle);
}

// ---- kit ----------------------------------------------------------------

bool Damage::touches(double x0, double y0, double x1, double y1) const {
    if (all_) return true;
    for (const PixelRect& r : rects_)
        if (x0 < r.x + r.w && x1 > r.x && y0 < r.y + r.h && y1 > r.y) return true;
    return false;
}

bool Damage::touches(cairo_t* cr, Rect r) const {
    if (!appliesTo(cr)) return true;
    double xs[4] = {r.x, r.x + r.w, r.x, r.x + r.w}, ys[4] = {r.y, r.y, r.y + r.h, r.y + r.h};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    // A pixel the box only grazes still gets antialiased coverage.
    return touches(std::floor(x0), std::floor(y0), std::ceil(x1) + 1, std::ceil(y1) + 1);
}

Kit::Kit() : glows(std::make_unique<GlowCache>(&damage)), symbols(std::make_unique<SymbolCache>()) {
    text.setDamage(&damage);
}
Kit::~Kit() = default;

void V2Ring(cairo_t* cr, Kit& kit, const std::function<void(cairo_t*)>& path, Rect bounds, std::uint32_t tint,
            double width, double strength, const std::string& key) {
    auto stroke = [&](cairo_t* c) {
        path(c);
        cairo_set_line_width(c, width);
        setSource(c, hex(tint, 1));
        cairo_stroke(c);
    };
    Rect b = bounds.inset(-width);
    if (key.empty()) {
        Glow(cr, *kit.glows, hex(tint, 0.49 * strength), 4, b, stroke);
        Glow(cr, *kit.glows, hex(tint, 0.23 * strength), 10, b, stroke);
        return;
    }
    // A ring that stays put: its glows and its stroke are kept.
    char k[48];
    std::snprintf(k, sizeof k, "|ring|%06x|%.2f", tint, width);
    const std::string named = key + k;
    auto outline = [&](cairo_t* c) {
        path(c);
        cairo_set_line_width(c, width);
        cairo_stroke(c);
    };
    GlowCache& cache = *kit.glows;
    paintGlow(cr, cache.mask(cr, 4, b, stroke, named), hex(tint, 0.49 * strength));
    SolidShape(cr, cache, hex(tint, 1), b, outline, named);
    paintGlow(cr, cache.mask(cr, 10, b, stroke, named), hex(tint, 0.23 * strength));
    SolidShape(cr, cache, hex(tint, 1), b, outline, named);
}

Rect tileSymbolRect(Rect r) {
    double g = r.y + std::floor((r.h - 62) / 2);
    return {r.x + r.w / 2 - 11, g + 11, 22, 20};
}

Rect tileLabelRect(Rect r) {
    double g = r.y + std::floor((r.h - 62) / 2);
    return {r.x + 5, g + 40, r.w - 10, 14};
}

void drawTile(cairo_t* cr, Kit& kit, Rect r, const std::string& symbol, const std::string& label, std::uint32_t tint,
              bool lit) {
    Rect body = r.inset(1.5);
    GlowCache& cache = *kit.glows;
    fillRounded(cr, cache, body, 10, lit ? pal::litFill : pal::tileFill);
    if (lit) {
        char key[64];
        std::snprintf(key, sizeof key, "tile|%.2f|%.2f|%.2f|%.2f", r.x, r.y, r.w, r.h);
        V2Ring(cr, kit, [&](cairo_t* c) { roundedRect(c, body, 10); }, body, tint, 2.5, 1, key);
    } else {
        strokeRounded(cr, cache, body, 10, 1, pal::outline);
    }
    kit.symbols->draw(cr, symbol, tileSymbolRect(r), white(lit ? 0.97 : 0.6));
    kit.text.drawLine(cr, label, tileLabelRect(r), sys(10, lit ? Weight::Semibold : Weight::Medium),
                      white(lit ? 0.97 : 0.64), true);
}

}  // namespace qrvl::ui
