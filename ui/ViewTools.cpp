// The tools panel, the analyzer bar and the analysis panel.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "ui/Glow.h"
#include "ui/Layout.h"
#include "ui/QRVLPremView.h"
#include "ui/Symbols.h"

namespace qrvl {

using namespace ui;

namespace {

// The position in this list is the number sent with "chan", so the order is part of the command.
// The count 5 is repeated in drawTools and toolsClick and has to change with it.
const char* const kListen[] = {"Stereo", "Mono", "Left", "Right", "Sides"};
// Likewise the index sent with "band"; its count of 4 is repeated in the same two places.
const char* const kBand[] = {"All", "Low", "Mid", "High"};

void sectionTitle(Text& t, cairo_t* cr, const char* text, Rect r) {
    t.drawLine(cr, text, r, sys(8.5, Weight::Bold), pal::secondary, false);
}

// In an ABX test the keys of sides A, B and C play the first, the second and X.
std::string abxKeysHint(const std::string& keys) {
    // With "Ctrl+Alt+1 / 2 / 3 switch A / B / C from any app" the part before " switch" is kept
    // and " play 1 / 2 / X from any app" follows it. An empty hint gets the default keys, and a
    // hint in other words comes back unchanged.
    const std::string sides = " switch A / B / C from any app", play = " play 1 / 2 / X from any app";
    const std::size_t at = keys.find(sides);
    if (at != std::string::npos) return keys.substr(0, at) + play;
    return keys.empty() ? "Ctrl+Alt+1 / 2 / 3" + play : keys;
}

}  // namespace

// Lays out the press rects on each call and only then draws the parts touched by the damage, so
// toolsClick sees the right rects even if nothing here was painted.
void QRVLPremView::drawTools(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    // The four tiles start at x = 22, 167, 312 and 457, with 4 units between them; the last ends
    // at 598.
    for (int i = 0; i < 4; ++i) _toolRect[i] = {22.0 + 145 * i, 324, 141, 56};
    if (anaOpen()) {
        _listenRect = {22, 612, 256, 30};
        _bandRect = {290, 612, 196, 30};
        _toolRect[4] = {498, 607, 100, 40};
    } else {
        // Emptied while the analyzer is closed, so that a press cannot reach controls that are not
        // on screen.
        _listenRect = {};
        _bandRect = {};
        _toolRect[4] = {};
    }
    // Only the pixels of the frame being drawn: the panel may be left out.
    if (kit_->damage.touches(cr, {0, 292, kDesignWidth, 100})) drawToolTiles(cr);
    // The strip from 582 to 654 lies between the analysis panel and the analyzer bar and exists
    // only while the analyzer is open.
    if (anaOpen() && kit_->damage.touches(cr, {0, 582, kDesignWidth, 72})) {
        fillRect(cr, {0, 582, kDesignWidth, 1}, pal::divider);
        sectionTitle(t, cr, "LISTEN", {22, 594, 80, 12});
        sectionTitle(t, cr, "BAND", {290, 594, 80, 12});
        const std::uint32_t on = display_.colour;
        // Two values, chan and mono, decide the lit segment, so the index comes from
        // listenSelected and not from chan alone.
        segBar(cr, _listenRect, kListen, 5, listenSelected(c.chan.load(), c.mono.load()), on);
        segBar(cr, _bandRect, kBand, 4, c.band.load(), on);
        toolTile(cr, _toolRect[4], "square.and.arrow.down", "Note", "Levels", on, false);
    }
}

void QRVLPremView::drawToolTiles(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    fillRect(cr, {0, 292, kDesignWidth, 1}, pal::divider);
    sectionTitle(t, cr, "TOOLS", {22, 304, 80, 12});

    // The view's own message (an action it could not carry out) comes
    // first: it answers what the user just did.
    const std::string own = flashShown();
    // The program's message is read only when the view has none of its own. The result also
    // chooses the heavier type for the hint below.
    const std::string flash = !own.empty() ? own : c.get(&RefClient::flashText);
    std::string hint;
    // The order is the priority: the view's own message, standalone, the program's message, the
    // ABX keys, the desktop's keys, then the default.
    if (!own.empty())
        hint = own;
    else if (c.standalone.load())
        hint = "Open the Tessaway Quorvel app for the tools and sources (click here)";
    else if (!flash.empty())
        hint = flash;
    else if (c.abxOn.load())
        hint = abxKeysHint(c.get(&RefClient::keysHint));
    else if (std::string keys = c.get(&RefClient::keysHint); !keys.empty())
        hint = keys;  // what the desktop gave for the global shortcuts
    else
        hint = "Ctrl+Alt+1 / 2 / 3 switch A / B / C from any app";  // the global hot keys
    const Attr ha {sys(10, flash.empty() ? Weight::Regular : Weight::Medium), pal::light, 0.1};
    // At the limit of 490 the text starts at 598 - 490 - 2 = 106, just past the TOOLS heading,
    // which ends at 102. Longer hints lose their tail.
    const double m = std::min(490.0, t.width(hint, ha));
    t.drawIn(cr, hint, {598 - m - 2, 302, m + 2, 14}, ha, Text::Align::Right, Trunc::Tail);

    const Rect box {16.5, 319.5, 587, 65};
    fillRounded(cr, *kit_->glows, box, 12, pal::darkBox);
    strokeRounded(cr, *kit_->glows, box, 12, 1, pal::outline);

    // Minus one means sync is off; from 0 up it lights the Sync Start tile.
    const int lead = c.syncLead.load();
    const bool hidden = display_.hidden;
    std::string match = c.get(&RefClient::matchText);
    if (match.empty()) match = "Same loudness";
    const std::uint32_t on = display_.colour;
    // Both branches fill the same four rects, and toolsClick chooses its commands by the same
    // abxOn flag. A tile moved here has to move there too.
    if (c.abxOn.load()) {
        // An ABX session: the two answers, the score (pressed, it stops the
        // test) and Match Level, which stays on until the end.
        static const char* const letters[3] = {"A", "B", "C"};
        const int done = c.abxDone.load(), trials = c.abxTrials.load();
        // The clamp keeps the index inside letters whatever value abxFirst holds.
        toolTile(cr, _toolRect[0], "questionmark", "X is the first",
                 std::string("1 \u00b7 ") + letters[std::clamp(c.abxFirst.load(), 0, 2)], on, false);
        toolTile(cr, _toolRect[1], "questionmark", "X is the second",
                 std::string("2 \u00b7 ") + letters[std::clamp(c.abxSecond.load(), 0, 2)], on, false);
        // done + 1 is the trial under way. The minimum stops it running past the end: with 16 of
        // 16 done it reads "Trial 16 of 16" and not 17.
        toolTile(cr, _toolRect[2], "eye.slash", std::to_string(c.abxRight.load()) + " of " + std::to_string(done) + " correct",
                 "Trial " + std::to_string(std::min(done + 1, trials)) + " of " + std::to_string(trials) +
                     " \u00b7 press to stop",
                 on, true);
        toolTile(cr, _toolRect[3], "equal.circle", "Match Level", "On for the test", on, true);
    } else {
    // The order sync, match, blind, auto matches the indices of the words table in toolsClick.
    toolTile(cr, _toolRect[0], "arrow.triangle.2.circlepath", "Sync Start", syncDetail(lead), on, lead >= 0);
    toolTile(cr, _toolRect[1], "equal.circle", "Match Level", match, on, c.matchOn.load());
    toolTile(cr, _toolRect[2], "eye.slash", hidden ? "Reveal" : "Blind Test",
             hidden ? "Show the names" : "Hide the names", on, hidden);
    toolTile(cr, _toolRect[3], "repeat", "Auto A/B", "Every 5 seconds", on, c.autoOn.load());
    }
}

// Two layouts share this method and the height picks one: under 50 the symbol stands left of the
// text, as in the 40-high Note tile; the 56-high tiles stack symbol, name and detail. The colour
// argument is unnamed and unused, as the ring takes gOn().
void QRVLPremView::toolTile(cairo_t* cr, Rect r, const std::string& symbol, const std::string& name,
                            const std::string& detail, std::uint32_t, bool on) {
    Text& t = kit_->text;
    const Rect body = r.inset(1.5);
    const std::uint32_t ring = gOn();
    fillRounded(cr, *kit_->glows, body, 10, on ? pal::litFill : pal::tileFill);
    if (on) {
        char key[64];
        // The key carries position and size, so each lit tile has a ring entry of its own.
        std::snprintf(key, sizeof key, "tool|%.1f|%.1f|%.1f|%.1f", r.x, r.y, r.w, r.h);
        V2Ring(cr, *kit_, [&](cairo_t* g) { roundedRect(g, body, 10); }, body, ring, 2.5, 1, key);
    }
    const double x = r.x, y = r.y, w = r.w, h = r.h;
    if (h < 50) {
        kit_->symbols->draw(cr, symbol, {x + 12, y + h / 2 - 8, 16, 16}, white(0.7));
        t.drawIn(cr, name, {x + 36, y + h / 2 - 14, w - 40, 15}, {sys(11.5, Weight::Medium), white(0.85), 0},
                 Text::Align::Left, Trunc::Tail);
        t.drawIn(cr, detail, {x + 36, y + h / 2 + 1, w - 40, 13}, {sys(9.5), white(0.5), 0}, Text::Align::Left,
                 Trunc::Tail);
        return;
    }
    kit_->symbols->draw(cr, symbol, {x + w / 2 - 9, y + 7, 18, 15}, white(on ? 0.97 : 0.7));
    t.drawIn(cr, name, {x + 4, y + 25, w - 8, 15},
             {sys(11, on ? Weight::Semibold : Weight::Medium), white(on ? 0.97 : 0.66), 0}, Text::Align::Centre,
             Trunc::Tail);
    const std::string d = stripMatched(detail);
    // The largest of the sizes at which the detail fits.
    double size = 7;
    // Tried from large to small, so the first fit is the largest. A tile 141 wide leaves 133 for
    // the text; if even 7.5 is too wide, size stays 7 and the tail is cut.
    for (double s : {9.0, 8.5, 8.0, 7.5}) {
        if (t.width(d, {sys(s, Weight::Medium), white(1), 0}) <= w - 8) {
            size = s;
            break;
        }
    }
    // Smaller type moves down by half of what it lost, 1 unit at size 7, to stay about centred on
    // the line.
    t.drawIn(cr, d, {x + 4, y + 39 + (9 - size) / 2, w - 8, 13},
             {sys(size, Weight::Medium), white(on ? 0.7 : 0.45), 0}, Text::Align::Centre, Trunc::Tail);
}

// Draws n equal segments and lights the one at selected; an index outside 0 to n - 1 lights none.
// As in toolTile, the colour argument is unused.
void QRVLPremView::segBar(cairo_t* cr, Rect R, const char* const* items, int n, int selected, std::uint32_t) {
    Text& t = kit_->text;
    fillRounded(cr, *kit_->glows, R, 8, pal::tileFill);
    const std::uint32_t ring = gOn();
    for (int i = 0; i < n; ++i) {
        // The listen bar's 256 over 5 gives segments of 51.2, each 45.2 wide after the inset.
        // toolsClick finds the pressed segment through segmentAt with the same width and count, so
        // both have to divide alike.
        const Rect seg = Rect {R.x + i * R.w / n, R.y, R.w / n, R.h}.inset(3);
        const bool sel = i == selected;
        if (sel) {
            fillRounded(cr, *kit_->glows, seg, 7, pal::litFill);
            char key[64];
            std::snprintf(key, sizeof key, "seg|%.2f|%.2f|%.2f", seg.x, seg.y, seg.w);
            V2Ring(cr, *kit_, [&](cairo_t* g) { roundedRect(g, seg, 7); }, seg, ring, 2, 0.8, key);
        }
        const Attr a {sys(10.5, sel ? Weight::Semibold : Weight::Medium), white(sel ? 0.97 : 0.6), 0};
        const double th = t.height(items[i], a);
        t.drawIn(cr, items[i], {seg.x, seg.y + (seg.h - th) / 2, seg.w, th}, a, Text::Align::Centre, Trunc::Tail);
    }
}

// Draws the bar that opens and closes the analyzer, with a small 16-bar meter of the side being
// heard. The bar sits 8 units below its divider, at 392 closed and 654 open.
void QRVLPremView::drawAnaBar(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    const bool open = anaOpen();
    const double a = open ? 654 : 392;
    fillRect(cr, {0, a, kDesignWidth, 1}, pal::divider);
    _anaBar = {22, a + 8, 576, 36};
    const Rect& b = _anaBar;
    fillRounded(cr, *kit_->glows, b, 9, pal::tileFill);
    strokeRounded(cr, *kit_->glows, b, 9, 1, pal::outline);

    const std::uint32_t col = display_.colour;
    const int heard = heardSide(display_.side);
    // The readings of sides A, B and C are at ana[0], ana[2] and ana[3]. A negative heard also
    // yields 3 here, but the loop below then reads no band.
    const int which = heard == 0 ? 0 : heard == 1 ? 2 : 3;
    setSource(cr, hex(col, 0.95));
    for (int k = 0; k < 16; ++k) {
        double peak = -200;
        // Each bar takes the loudest of four neighbouring bands: bar 5 covers bands 20 to 23. With
        // nothing heard the peak stays at -200.
        for (int j = 4 * k; heard >= 0 && j < 4 * k + 4; ++j)
            peak = std::max(peak, std::max(-200.0, static_cast<double>(c.ana[which].band[j].load())));
        // Above -150 the range from -70 to -10 maps to 0 to 1, with a floor of 0.12: a peak of -40
        // gives 0.5, a bar 11 high. Without a reading a fixed wave stands in, which depends on the
        // bar's number alone.
        const double f = peak > -150 ? std::clamp((peak + 70) / 60, 0.12, 1.0)
                                     : (1 - k / 22.0) * std::fabs(std::sin(0.7 * k + 0.4)) * 0.55 + 0.25;
        const double h = std::max(f * 22, 2.0);
        // Every bar stands on b.y + 29 and grows upwards. The rectangles gather in one path,
        // filled by a single call after the loop.
        cairo_rectangle(cr, b.x + 14 + 4 * k, b.y + 29 - h, 2.5, h);
    }
    cairo_fill(cr);

    t.drawIn(cr, open ? "Close Analyzer" : "Open Analyzer", {b.x + 92, b.y + 4, 300, 16},
             {sys(13, Weight::Bold), open ? pal::light : pal::bright, 0.1}, Text::Align::Left, Trunc::Middle);
    t.drawLine(cr, open ? "Hide the spectrum and loudness" : "Spectrum & loudness  \u00b7  A / B / C side by side",
               {b.x + 92, b.y + 20, 360, 13}, sys(10), pal::light, false);
    t.drawLine(cr, open ? "\u25b2" : "\u25bc", {b.x + b.w - 34, b.y + 10, 20, 16}, sys(12, Weight::Bold), hex(col),
               true);
}

// Turns 64 band values into one smooth line with a glow and, if asked, a shaded area under it.
// Masks and areas go through the glow cache under keys made from the values, so an unchanged curve
// costs little.
void QRVLPremView::drawCurve(cairo_t* cr, const RefClient::AnaValues& r, Rgba colour, bool fill, Rect box) {
    // Skipped when the reading is not valid and its short-term value is -100 or lower; either one
    // alone is enough to draw.
    if (!r.valid && r.value[1] <= -100) return;
    // Must stay equal to P in drawAnalysis, and yOf likewise, or the curve no longer agrees with
    // the grid.
    const Rect P {26, 434, 328, 118};
    // Values are held to -90 to -20, so a curve cannot leave the plot: -20 is the top at 434, -90
    // the bottom at 552, and -55 lands midway at 493.
    auto yOf = [&](double v) { return P.y + (-20 - std::clamp(v, -90.0, -20.0)) * P.h / 70; };
    double xs[64], ys[64];
    // Started the wrong way round, at the opposite edges, so that the first point already sets
    // both.
    double top = P.y + P.h, bottom = P.y;
    for (int k = 0; k < 64; ++k) {
        // Points sit in the middle of 64 columns, each 320 / 64 = 5 wide: the first at x = 32.5,
        // the last at 347.5.
        xs[k] = P.x + 4 + (k + 0.5) * (P.w - 8) / 64;
        ys[k] = yOf(r.band[k]);
        top = std::min(top, ys[k]);
        bottom = std::max(bottom, ys[k]);
    }
    auto build = [&](cairo_t* g) {
        cairo_new_path(g);
        cairo_move_to(g, xs[0], ys[0]);
        // Each piece ends halfway between two points and uses the earlier point as both control
        // points. That rounds the corners, but stops at the last midpoint, so the line after the
        // loop has to reach the final point.
        for (int k = 1; k < 64; ++k)
            cairo_curve_to(g, xs[k - 1], ys[k - 1], xs[k - 1], ys[k - 1], (xs[k - 1] + xs[k]) / 2,
                           (ys[k - 1] + ys[k]) / 2);
        cairo_line_to(g, xs[63], ys[63]);
    };
    // Everything of a curve is drawn inside the spectrum box's outline.
    auto clip = [&](cairo_t* g) { roundedRect(g, box, 10); };
    GlowCache& cache = *kit_->glows;
    // The curve is the bands' values: named by them, a curve that did not
    // move is not drawn again; its mask, area and stroke are kept.
    std::string key = "curve|";
    // The raw bytes make the key, so any changed value gives a new one. sizeof counts the member
    // itself, so band has to hold its values in place, as a std::array does; a vector would yield
    // its header's size.
    key.append(reinterpret_cast<const char*>(r.band.data()), sizeof r.band);
    if (fill) {
        auto area = [&](cairo_t* g) {
            // The clip set here stays in the context it is given, which is why the direct call
            // further down is wrapped in save and restore.
            clip(g);
            cairo_clip(g);
            build(g);
            // Closes the line down to the plot's lower edge so that it encloses an area to fill.
            cairo_line_to(g, xs[63], P.y + P.h);
            cairo_line_to(g, xs[0], P.y + P.h);
            cairo_close_path(g);
            cairo_pattern_t* gr = cairo_pattern_create_linear(0, P.y, 0, P.y + P.h);
            cairo_pattern_add_color_stop_rgba(gr, 0, colour.r, colour.g, colour.b, 0.18);
            cairo_pattern_add_color_stop_rgba(gr, 1, colour.r, colour.g, colour.b, 0);
            cairo_set_source(g, gr);
            cairo_fill(g);
            // The context holds its own reference to the pattern, so this releases just the local
            // one.
            cairo_pattern_destroy(gr);
        };
        // The colour is baked into the area's gradient, so it joins the key; the same bands in
        // another colour need another picture. The stroke's key does without it, as the colour is
        // passed beside the mask.
        const double rgb[3] = {colour.r, colour.g, colour.b};
        std::string areaKey = key + "|area|";
        areaKey.append(reinterpret_cast<const char*>(rgb), sizeof rgb);
        // Values seen for the first time are drawn straight to the frame; only those that repeat
        // go through the kept picture.
        if (cache.repeats(areaKey)) {
            cache.keptOver(cr, {xs[0] - 1, top - 1, xs[63] - xs[0] + 2, P.y + P.h - top + 2}, areaKey, area);
        } else {
            cairo_save(cr);
            area(cr);
            cairo_restore(cr);
        }
    }
    // The margin of 2 leaves room for the line, which reaches 1 unit to either side of the points,
    // and for its smoothed edge.
    const Rect bounds {xs[0] - 2, top - 2, xs[63] - xs[0] + 4, bottom - top + 4};
    // Stroked in the source it is given: the colour, or the masks' black.
    auto stroke = [&](cairo_t* g) {
        build(g);
        cairo_set_line_width(g, 2);
        cairo_set_line_join(g, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(g, CAIRO_LINE_CAP_ROUND);
        cairo_stroke(g);
        // Join and cap go back to cairo's defaults, as this may run on the frame's own context.
        cairo_set_line_join(g, CAIRO_LINE_JOIN_MITER);
        cairo_set_line_cap(g, CAIRO_LINE_CAP_BUTT);
    };
    // The glow is painted under a clip set here. The clip is undone before clippedSolid, which
    // receives the outline as an argument.
    cairo_save(cr);
    clip(cr);
    cairo_clip(cr);
    paintGlow(cr, cache.maskBrief(cr, 10, bounds, stroke, key), withAlpha(colour, 1));
    cairo_restore(cr);
    cache.clippedSolid(cr, withAlpha(colour, 1), bounds, clip, stroke, key);
}

// Settles which sides are shown, lays out the chips and Reset for analysisClick, then paints
// spectrum and figures. Parts that do not follow the signal are kept as pixels; curves and values
// are drawn over them each time.
void QRVLPremView::drawAnalysis(cairo_t* cr) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    const bool hidden = display_.hidden;
    const int D = display_.side;
    fillRect(cr, {0, 392, kDesignWidth, 1}, pal::divider);
    sectionTitle(t, cr, "SPECTRUM REFERENCES", {22, 404, 130, 12});

    const Rgba grey = hex(kHidden);
    // One grey for all three while hidden, so no colour reveals the side playing.
    const Rgba colours[3] = {hidden ? grey : hex(kSideA), hidden ? grey : hex(kSideB), hidden ? grey : hex(kSideC)};
    const char* labels[3];
    if (hidden)
        labels[0] = labels[1] = labels[2] = "?";
    else {
        labels[0] = c.linkUp.load() == -1 ? "A \u00b7 your mix" : "A";
        labels[1] = "B";
        labels[2] = "C";
    }
    const int heard = heardSide(D);
    // The side being heard is shown whatever its switch says. With only A switched on and B heard,
    // A and B appear; with names hidden, B alone.
    for (int i = 0; i < 3; ++i) _anaShown[i] = i == heard || (_anaOn[i] && !hidden);

    if (!hidden) {
        double x = 150;
        const Attr la {sys(10, Weight::Semibold), pal::secondary, 0};
        for (int i = 0; i < 3; ++i) {
            const double lw = t.width(labels[i], la);
            // Of the 26 units beside the label, 20 hold the dot on its left and 6 are the right
            // margin. Chips are placed one after another, as A's label is longer while linkUp is
            // -1.
            _anaChip[i] = {x, 399, lw + 26, 20};
            const Rect chip = _anaChip[i].inset(0.5);
            const bool shown = _anaShown[i];
            fillRounded(cr, *kit_->glows, chip, 7, shown ? withAlpha(colours[i], 0.13) : pal::darkBox);
            strokeRounded(cr, *kit_->glows, chip, 7, 1, shown ? withAlpha(colours[i], 0.8) : pal::outline);
            const Rect dot {x + 8, 405, 8, 8};
            if (shown) {
                char key[48];
                // x is part of the key because the width of A's label moves the chips after it.
                std::snprintf(key, sizeof key, "chip|%d|%.1f", i, x);
                Glow(cr, *kit_->glows, withAlpha(colours[i], 0.8), 5, dot, [&](cairo_t* g) {
                    setSource(g, colours[i]);
                    cairo_arc(g, dot.x + 4, dot.y + 4, 4, 0, 2 * std::numbers::pi);
                    cairo_fill(g);
                }, key);
            } else {
                setSource(cr, pal::secondary);
                cairo_arc(cr, dot.x + 4, dot.y + 4, 3.5, 0, 2 * std::numbers::pi);
                cairo_set_line_width(cr, 1);
                cairo_stroke(cr);
            }
            t.draw(cr, labels[i], x + 20, 402, {la.font, shown ? colours[i] : pal::secondary, 0});
            x += _anaChip[i].w + 8;
        }
    } else {
        // Emptied so that a press cannot switch a side while names are hidden.
        _anaChip = {};
        t.drawLine(cr, "Only what is playing \u00b7 names hidden", {150, 403, 300, 14}, sys(10, Weight::Medium),
                   pal::light, false);
    }

    const Attr ra {sys(10, Weight::Medium), pal::light, 0};
    const std::string reset = "\u21ba  Reset";
    const double rw = t.width(reset, ra);
    // Measured back from the right edge at 598, with 8 units of padding on each side of the text.
    _anaReset = {598 - rw - 16, 399, rw + 16, 20};
    fillRounded(cr, *kit_->glows, _anaReset.inset(0.5), 6, pal::darkBox);
    strokeRounded(cr, *kit_->glows, _anaReset.inset(0.5), 6, 1, pal::outline);
    t.draw(cr, reset, _anaReset.x + 8, 402, ra);

    // Spectrum box: its body, grid and labels stay the same over the same
    // panel, and are put back as they were; the curves go over them.
    const Rect box {22, 426, 336, 144};
    const Rect P {26, 434, 328, 118};
    auto yOf = [&](double v) { return P.y + (-20 - std::clamp(v, -90.0, -20.0)) * P.h / 70; };
    // The key names the font alone, so whatever is drawn inside may depend on nothing else that
    // changes. New content that varies belongs in the key or after this call.
    kit_->glows->keptPixels(cr, box.inset(-1), "ana|box|" + ui::fontFamily(), [&](cairo_t* g) {
        roundedRect(g, box, 10);
        cairo_pattern_t* gr = cairo_pattern_create_linear(0, box.y, 0, box.y + box.h);
        cairo_pattern_add_color_stop_rgb(gr, 0, 13 / 255.0, 13 / 255.0, 16 / 255.0);
        cairo_pattern_add_color_stop_rgb(gr, 1, 9 / 255.0, 9 / 255.0, 11 / 255.0);
        cairo_set_source(g, gr);
        // The path is preserved because the clip two steps on uses the same rounded outline.
        cairo_fill_preserve(g);
        cairo_pattern_destroy(gr);
        cairo_clip(g);
        const Attr fa {mono(8.5, Weight::Medium), pal::secondary, 0};
        for (double f : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
            // A logarithmic axis from 20 Hz to 20 kHz, three decades wide. 1000 Hz gives log(50) /
            // log(1000), about 0.566 of the width, so its line falls at x = 212.
            const double x = P.x + P.w * std::log(f / 20) / std::log(1000.0);
            const bool major = f == 100 || f == 1000 || f == 10000;
            fillRect(g, {std::round(x), P.y, 1, P.h}, withAlpha(pal::outline, major ? 0.8 : 0.4));
            char buf[16];
            if (f >= 1000)
                std::snprintf(buf, sizeof buf, "%gk", f / 1000);
            else
                std::snprintf(buf, sizeof buf, "%g", f);
            t.drawCentred(g, buf, x, P.y + P.h + 3, fa);
        }
        // -20 and -90 get no line, being the plot's own edges.
        for (double v : {-30.0, -40.0, -50.0, -60.0, -70.0, -80.0})
            fillRect(g, {P.x, std::round(yOf(v)), P.w, 1}, withAlpha(pal::outline, 0.3));
    });
    // Each side is loaded once, so its curve and its figures come from the same reading.
    const RefClient::AnaValues A = c.ana[0].load(), B = c.ana[2].load(), C = c.ana[3].load();
    const RefClient::AnaValues* vals[3] = {&A, &B, &C};
    if (hidden) {
        // Only the side on air, drawn the same whichever it is (A's curve is
        // otherwise the filled one).
        if (heard >= 0) drawCurve(cr, *vals[heard], grey, true, box);
    } else {
        // A comes last so that its filled curve lies over B and C.
        if (_anaShown[1]) drawCurve(cr, B, colours[1], false, box);
        if (_anaShown[2]) drawCurve(cr, C, colours[2], false, box);
        if (_anaShown[0]) drawCurve(cr, A, colours[0], true, box);
    }
    // Stroked after the curves, which run up to this outline and would otherwise cover it.
    strokeRounded(cr, *kit_->glows, box, 10, 1, pal::outline);

    // Figures: the box, its heads, rules, names and units are the same for
    // the same sides shown and are put back as they were; the values go over
    // them after (no value reaches a rule, a name or a head).
    const Rect fig {370, 426, 228, 144};
    const double edges[3] = {502, 544, 586};
    // The figures mark A and one reference: C when anaRef is 2 or more, B for anything lower.
    const int refCol = c.anaRef.load() >= 2 ? 2 : 1;
    char figKey[48];
    // Hidden and refCol are what change the heads, their colours and the marks, so both have to be
    // in the key along with the font.
    std::snprintf(figKey, sizeof figKey, "ana|figures|%d|%d|", hidden ? 1 : 0, refCol);
    kit_->glows->keptPixels(cr, fig.inset(-1), figKey + ui::fontFamily(), [&](cairo_t* g) {
        fillRounded(g, *kit_->glows, fig, 10, pal::darkBox);
        strokeRounded(g, *kit_->glows, fig, 10, 1, pal::outline);
        static const char* const heads[3] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            t.drawRight(g, hidden ? "?" : heads[i], edges[i], 435, {sys(8, Weight::Bold), colours[i], 0.6});
            if (!hidden && (i == 0 || i == refCol)) fillRect(g, {edges[i] - 7, 447, 7, 1.5}, colours[i]);
        }
        static const char* const names[5] = {"INTEGRATED", "SHORT-TERM", "TRUE PEAK", "PLR", "LRA"};
        static const char* const units[5] = {"LUFS", "LUFS", "dBTP", "dB", "LU"};
        const Attr na {sys(8.5, Weight::Bold), pal::light, 0.4};
        const Attr ua {sys(7.5, Weight::Medium), pal::secondary, 0.3};
        for (int row = 0; row < 5; ++row) {
            // Rows are 22 apart, from 452 to 540. The loop for the values below uses the same
            // formula, and the order of names has to follow the order of value[].
            const double r = 452 + 22 * row;
            if (row > 0) fillRect(g, {380, r - 2, 208, 1}, withAlpha(pal::outline, 0.6));
            t.draw(g, names[row], 382, r + 1, na);
            t.draw(g, units[row], 382, r + 10.5, ua);
        }
    });
    for (int row = 0; row < 5; ++row) {
        const double r = 452 + 22 * row;
        for (int i = 0; i < 3; ++i) {
            const double v = vals[i]->value[row];
            Attr va {mono(11.5, Weight::Semibold), pal::secondary, 0};
            std::string text = "\u2013";
            // The dash stays for a value below -100, and for every value while hidden, since
            // figures could give the source away.
            if (!hidden && v >= -100) {
                text = tenths(v);
                // In the true peak row anything above 0 takes the clip colour, so 0.3 is marked
                // and exactly 0 is not. Other values are brighter for the current side.
                va.color = row == 2 && v > 0 ? pal::clip : white(i == D ? 0.97 : 0.78);
            }
            t.drawRight(cr, text, edges[i], r + 3, va);
        }
    }
}

// Regions are tested in order, and each test relies on those before it. True means the press is
// used up; false is returned only above y = 292, which belongs to others.
bool QRVLPremView::toolsClick(Point p) {
    RefClient& c = *_c;
    const bool open = anaOpen();
    // The analyzer bar's band, rule to body end.
    if ((!open && p.y >= 392 && p.y < 444) || (open && p.y >= 654 && p.y < 706)) {
        toggleAnalyzer();
        return true;
    }
    // Comes before the standalone test, so the analyzer bar and panel still work without the
    // program.
    if (open && p.y >= 392 && p.y < 582) return analysisClick(p);
    if (p.y >= 292 && c.standalone.load()) {
        // Without the program there are no tools: the whole panel opens it.
        openApp(false);
        return true;
    }
    if (p.y < 292) return false;

    // During a test the first three tiles answer or stop it. Match has no command, so its press
    // falls through and is swallowed at the end.
    if (c.abxOn.load()) {
        static const char* const abxWords[4] = {"guess 0", "guess 1", "abx", nullptr};
        for (int i = 0; i < 4; ++i) {
            if (abxWords[i] && _toolRect[i].contains(p.x, p.y)) {
                c.cmd(abxWords[i]);
                return true;
            }
        }
    } else if (_toolRect[0].contains(p.x, p.y)) {
        // The menu is anchored 4 units above the tile and opens upwards.
        _menuAt = {_toolRect[0].x, _toolRect[0].y - 4};
        _menuUp = true;
        // Slot 3 lies beyond the sides 0 to 2 and tells menuClick that this is the sync menu.
        // Entry 0 means off, so the selected entry is syncLead + 1: -1 marks entry 0.
        c.setMenu(3, c.syncLead.load() + 1, syncMenuItems(c.linkUp.load() == -1));
        return true;
    }
    static const char* const words[5] = {nullptr, "match", "blind", "auto", "note"};
    // A test leaves just "note" available; otherwise the loop starts at 1, as tile 0 has been
    // dealt with above. The Note rect is empty while the analyzer is closed.
    for (int i = c.abxOn.load() ? 4 : 1; i < 5; ++i) {
        if (_toolRect[i].contains(p.x, p.y)) {
            c.cmd(words[i]);
            return true;
        }
    }
    if (_listenRect.contains(p.x, p.y)) {
        const int j = segmentAt(_listenRect.x, _listenRect.w, 5, p.x);
        // Shown at once; the program confirms with its next publication.
        c.chan.store(j);
        c.cmd("chan " + std::to_string(j));
        return true;
    }
    if (_bandRect.contains(p.x, p.y)) {
        const int j = segmentAt(_bandRect.x, _bandRect.w, 4, p.x);
        c.band.store(j);
        c.cmd("band " + std::to_string(j));
        return true;
    }
    // Presses on the empty parts of the tools area are swallowed.
    return true;
}

// Every press in the panel counts as handled, even one that hits neither Reset nor a chip.
bool QRVLPremView::analysisClick(Point p) {
    if (_anaReset.contains(p.x, p.y)) {
        _c->cmd("areset");
    } else {
        for (int i = 0; i < 3; ++i) {
            if (_anaChip[i].contains(p.x, p.y)) {
                // Flips the wish, not _anaShown, which drawAnalysis works out anew. Pressing the
                // chip of the side being heard therefore shows no change until another side is
                // heard.
                _anaOn[i] = !_anaOn[i];
                setNeedsDisplay();
                break;
            }
        }
    }
    return true;
}

}  // namespace qrvl
