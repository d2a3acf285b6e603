#pragma once

// The drawing kit every panel of the view is built from: geometry, colours,
// fonts and text, the side tile and the glowing ring. Everything takes design
// units; the caller's cairo matrix maps them to pixels.

#include <cairo.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/HostedView.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;

namespace qrvl::ui {

class GlowCache;
class SymbolCache;

struct Point {
    double x = 0, y = 0;
};

struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return !(w > 0 && h > 0); }
    bool contains(double px, double py) const { return !empty() && px >= x && px < x + w && py >= y && py < y + h; }
    Rect inset(double dx, double dy) const { return {x + dx, y + dy, w - 2 * dx, h - 2 * dy}; }
    Rect inset(double d) const { return inset(d, d); }
    bool operator==(const Rect&) const = default;
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Rgba&) const = default;
};

// 0xRRGGBB with a separate alpha.
inline Rgba hex(std::uint32_t v, double a = 1) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, a};
}
inline Rgba rgb(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
inline Rgba white(double a) { return {1, 1, 1, a}; }
inline Rgba withAlpha(Rgba c, double a) { return {c.r, c.g, c.b, a}; }

// The palette shared by the panels.
namespace pal {
inline const Rgba window = rgb(6, 6, 7);
inline const Rgba divider = rgb(30, 30, 34);
inline const Rgba outline = rgb(44, 44, 49);      // outlines, dim dividers, empty tracks
inline const Rgba tileFill = rgb(11, 13, 17);     // tile and box fill
inline const Rgba litFill = rgb(27, 28, 32);
inline const Rgba darkBox = rgb(13, 13, 16);
inline const Rgba secondary = rgb(124, 124, 130);
inline const Rgba light = rgb(166, 166, 172);
inline const Rgba bright = rgb(220, 231, 242);
inline const Rgba menuFill = rgb(18, 18, 21);
inline const Rgba menuText = rgb(235, 235, 238);
inline const Rgba clip = rgb(255, 77, 94);
inline const Rgba amber = rgb(255, 196, 107);
}  // namespace pal

// Side colours: A blue, B green, C yellow; grey while the blind test hides them.
constexpr std::uint32_t kSideA = 0x2FA8FF;
constexpr std::uint32_t kSideB = 0x3EDB7A;
constexpr std::uint32_t kSideC = 0xFFD43B;
constexpr std::uint32_t kHidden = 0xA6A6AC;
inline std::uint32_t sideColour(int side) { return side == 1 ? kSideB : side == 2 ? kSideC : kSideA; }

void setSource(cairo_t* cr, Rgba c);
void roundedRect(cairo_t* cr, Rect r, double radius);
void fillRect(cairo_t* cr, Rect r, Rgba c);
void fillRounded(cairo_t* cr, Rect r, double radius, Rgba c);
// Strokes a rounded rectangle whose edge lies on r (callers inset by half the width).
void strokeRounded(cairo_t* cr, Rect r, double radius, double width, Rgba c);

// ---- fonts --------------------------------------------------------------

enum class Weight { Regular, Medium, Semibold, Bold };

// A size in design units, a weight, and whether digits must all be the same
// width (every number that changes while it is shown uses that form).
struct Font {
    double size = 10;
    Weight weight = Weight::Regular;
    bool tabular = false;
    bool operator==(const Font&) const = default;
};
inline Font sys(double size, Weight w = Weight::Regular) { return {size, w, false}; }
inline Font mono(double size, Weight w = Weight::Regular) { return {size, w, true}; }

// The interface faces the view asks for, best first.
const std::vector<std::string>& preferredFamilies();
// The sans-serif family the view draws with: the first of a list of good
// interface faces that fontconfig has, else whatever "sans-serif" resolves to.
const std::string& fontFamily();
// Pins the family (the screenshot tests pin the one their images were made with).
void setFontFamily(const std::string& family);
// True when fontconfig knows a face of exactly that family.
bool familyInstalled(const std::string& family);

// Text attributes: font, colour, kerning (extra space per character, design units).
struct Attr {
    Font font;
    Rgba color;
    double kern = 0;
};

enum class Trunc { None, Middle, Tail };

// Lays out and draws one-line texts. Layouts are shaped once and reused while
// the same text is shown: the labels of the view change rarely, and shaping
// eighty strings twenty times a second would be most of a frame.
class Text {
public:
    Text();
    ~Text();
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Before drawing into cr: adopts its font options; ends the previous frame.
    void begin(cairo_t* cr);

    double width(const std::string& text, const Attr& a);
    double height(const std::string& text, const Attr& a);
    // Top-left of the line box at (x, y).
    void draw(cairo_t* cr, const std::string& text, double x, double y, const Attr& a);
    // Right edge of the line at x.
    void drawRight(cairo_t* cr, const std::string& text, double x, double y, const Attr& a);
    // Horizontally centred on cx.
    void drawCentred(cairo_t* cr, const std::string& text, double cx, double y, const Attr& a);
    // Inside r on one line: left, centred or right, shortened as asked when it
    // does not fit. Returns the width drawn.
    enum class Align { Left, Centre, Right };
    double drawIn(cairo_t* cr, const std::string& text, Rect r, const Attr& a, Align align, Trunc trunc);
    // The one-line text box of the kit: kerning 0.1, a middle ellipsis when
    // the text is too long.
    void drawLine(cairo_t* cr, const std::string& text, Rect r, Font f, Rgba c, bool centre);

    // Several lines inside r, broken at word boundaries (or anywhere, with
    // `anyChar`), left-aligned; lines below r are cut off.
    void drawWrapped(cairo_t* cr, const std::string& text, Rect r, const Attr& a, bool anyChar);

    // The text shortened in the middle to fit maxWidth ("Begin…end"); the
    // text itself when it fits.
    std::string middleEllipsis(const std::string& text, double maxWidth, const Attr& a);

    // The drawing path of a text, for glows that follow its outline.
    void path(cairo_t* cr, const std::string& text, double x, double y, const Attr& a);

    size_t cachedLayouts() const { return cache_.size(); }
    // Texts wholly outside it are not drawn.
    void setDamage(const class Damage* damage) { damage_ = damage; }

    // Texts drawn shorter than they are since the last begin(): ellipsized
    // on their line, or wrapped below their box. Kept only while asked for,
    // by the checks that the view's own texts fit its design.
    struct Shortened {
        std::string text;
        double room = 0, needed = 0;  // width (a line) or height (wrapped), design units
    };
    void keepShortened(bool on) { keepShortened_ = on; }
    const std::vector<Shortened>& shortened() const { return shortened_; }

    // Whether this pango and cairo draw a text's glyphs from a layout as
    // Text does (checked once a process; where they do not, a line in the
    // log and pango draws every text).
    static bool glyphsAgree();
    // A layout's glyphs, as pango would draw them.
    struct Glyphs;

private:
    struct Entry {
        PangoLayout* layout = nullptr;
        double w = 0, h = 0;
        unsigned long usedAt = 0;
        // The glyphs pango draws the layout with, where it draws nothing
        // else (no boxes of unknown characters, no lines, no colours of its
        // own): drawn by cairo directly, without laying the text out again.
        std::shared_ptr<const Glyphs> glyphs;
    };
    // wrap: 0 one line, 1 lines broken at words, 2 broken anywhere (maxWidth wide).
    Entry& layout(const std::string& text, const Attr& a, double maxWidth = -1, Trunc trunc = Trunc::None,
                  int wrap = 0);
    void show(cairo_t* cr, Entry& e, double x, double y, Rgba c);
    // How show() draws: as the check allows, or by pango or the glyphs
    // (for the check).
    enum class Route { Checked, Pango, Glyphs };
    Route route_ = Route::Checked;
    static std::size_t glyphDifferences();
    std::vector<cairo_glyph_t> glyphBuffer_;

    PangoContext* ctx_ = nullptr;
    const class Damage* damage_ = nullptr;
    static constexpr size_t kKeptLayouts = 800;
    static constexpr unsigned long kLayoutFrames = 1200;  // a minute of frames
    std::unordered_map<std::string, Entry> cache_;
    std::unordered_map<std::string, std::string> ellipsized_;
    unsigned long frame_ = 0;
    bool keepShortened_ = false;
    std::vector<Shortened> shortened_;
};

// ---- the drawing context the panels share ------------------------------------

// The device pixels a frame draws again. Whatever falls outside them the clip
// drops, so drawing that costs (a blur, the petals) may be left out there;
// what the drawing does besides its pixels must still happen.
class Damage {
public:
    // Everything (a whole frame), or only these rectangles.
    void all() {
        all_ = true;
        rects_.clear();
        target_ = nullptr;
    }
    // The rectangles are of `target`'s device space; drawing elsewhere (into
    // a glow's mask) is never left out.
    void only(const std::vector<PixelRect>& rects, cairo_surface_t* target) {
        all_ = false;
        rects_ = rects;
        target_ = target;
    }
    bool whole() const { return all_; }
    bool appliesTo(cairo_t* cr) const { return !all_ && cairo_get_target(cr) == target_; }
    // Whether the device box x0..x1, y0..y1 meets one of the rectangles.
    bool touches(double x0, double y0, double x1, double y1) const;
    // The same for a rectangle in cr's user units.
    bool touches(cairo_t* cr, Rect r) const;

private:
    bool all_ = true;
    std::vector<PixelRect> rects_;
    cairo_surface_t* target_ = nullptr;
};

struct Kit {
    Text text;
    Damage damage;
    std::unique_ptr<GlowCache> glows;
    std::unique_ptr<SymbolCache> symbols;
    Kit();
    ~Kit();
};

// The glowing ring: the path stroked twice in the tint, once with a tight
// halo (alpha 0.49 x strength, blur 4) and once with a wide one (0.23 x
// strength, blur 10). `path` builds the path; `key` names its shape for the
// halo cache (empty: the shape changes every frame).
void V2Ring(cairo_t* cr, Kit& kit, const std::function<void(cairo_t*)>& path, Rect bounds, std::uint32_t tint,
            double width, double strength, const std::string& key);

// One side tile: body, symbol 21 and label 50 units below the top of an
// 82-unit tile.
void drawTile(cairo_t* cr, Kit& kit, Rect r, const std::string& symbol, const std::string& label, std::uint32_t tint,
              bool lit);

// Where the tile puts its symbol and label (the content block is 62 high).
Rect tileSymbolRect(Rect r);
Rect tileLabelRect(Rect r);

}  // namespace qrvl::ui
