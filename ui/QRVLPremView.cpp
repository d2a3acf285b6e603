/*
 * Draws a fixed-width design in cairo and scales it to the view's size. tick runs the local
 * updates and asks for a redraw when a frame is due; drawScaled then sets the scale and drawRect
 * turns the client's atomics into display_, which the header, dial and tiles take their colour and
 * side from. A frame is drawn whole or, with inPasses_ set, in passes that skip sections the
 * damage doesn't touch, and digests taken around the frame tell whether it has settled. The
 * analyzer's open state is shared by the whole process and decides the design height, so sizes
 * must be computed after it changes.
 */
#include "ui/QRVLPremView.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <numbers>

#include "platform/Clock.h"
#include "platform/WorkQueue.h"
#include "qrvl/BuildInfo.h"
#include "ui/Glow.h"
#include "ui/Layout.h"
#include "ui/Mark.h"
#include "ui/Symbols.h"

namespace qrvl {

using namespace ui;

namespace {

// Process-wide, shared by every view: the analyzer panel's state (open in
// screenshot mode when QRVL_SNAPANA is set) and the side colour of the
// latest frame, which the in-view menu uses for its highlight.
std::atomic<int> gAnaOpen {-1};
// Starts as side A's colour so that gOn has an answer before a frame is drawn; drawRect stores the
// current one before it draws any section.
std::atomic<std::uint32_t> gOnColour {kSideA};

// Settles the flag on first use: -1 means undecided, 0 closed, 1 open. The exchange succeeds only
// while the flag is still -1, so a value stored meanwhile by another thread wins over the
// environment's, and the second load returns whichever won.
bool anaOpenNow() {
    int v = gAnaOpen.load();
    if (v < 0) {
        int want = std::getenv("QRVL_SNAPANA") ? 1 : 0;
        gAnaOpen.compare_exchange_strong(v, want);
        v = gAnaOpen.load();
    }
    return v == 1;
}


}  // namespace

std::unique_ptr<QRVLPremView> QRVLCreateView(std::shared_ptr<RefClient> client) {
    return std::make_unique<QRVLPremView>(std::move(client));
}

// The client must not be null, since fresh, hostName and the drawing code dereference it
// unchecked. The frame starts at design size, a scale of 1, with the analyzer's height already
// counted in.
QRVLPremView::QRVLPremView(std::shared_ptr<RefClient> client)
    : _c(std::move(client)), clock_(&systemClock()), kit_(std::make_unique<Kit>()) {
    frameW_ = kDesignWidth;
    frameH_ = designHeight();
}

QRVLPremView::~QRVLPremView() = default;

bool QRVLPremView::anaOpen() { return anaOpenNow(); }
std::uint32_t QRVLPremView::gOn() { return gOnColour.load(); }

double QRVLPremView::designHeight() const { return anaOpenNow() ? kDesignOpen : kDesignClosed; }

void QRVLPremView::setNeedsDisplay() {
    if (onNeedsDisplay) onNeedsDisplay();
}

// Stores the size and asks for a redraw, but calls neither onScaleChanged nor onHeightChanged:
// setUiScale and toggleAnalyzer call their own callback afterwards, when the new size is already
// in place.
void QRVLPremView::setFrameSize(double w, double h) {
    frameW_ = w;
    frameH_ = h;
    setNeedsDisplay();
}

// Clamps the scale to 0.6..2.5 and rounds both sides to whole units. Because the sizes are whole
// numbers, the exact comparison works, and a request that rounds to the current size causes
// neither a redraw nor a callback.
void QRVLPremView::setUiScale(double s) {
    s = std::clamp(s, 0.6, 2.5);
    const double w = static_cast<double>(roundHalfAway(kDesignWidth * s));
    const double h = static_cast<double>(roundHalfAway(designHeight() * s));
    if (w == frameW_ && h == frameH_) return;
    setFrameSize(w, h);
    if (onScaleChanged) onScaleChanged(*this);
}

void QRVLPremView::toggleAnalyzer() {
    // The scale comes from the width, which the analyzer doesn't affect; the height is about to
    // change its meaning.
    double scale = frameW_ / kDesignWidth;
    // Turns an undecided -1 into 0 or 1 before the flip. Without this call, -1 would count as
    // closed and the toggle would open a panel that the environment already wanted open.
    anaOpenNow();
    gAnaOpen.store(gAnaOpen.load() == 1 ? 0 : 1);
    // designHeight reads the flag just stored, so this line must come after the store to get the
    // new height at the old scale.
    setFrameSize(static_cast<double>(roundHalfAway(kDesignWidth * scale)),
                 static_cast<double>(roundHalfAway(designHeight() * scale)));
    if (onHeightChanged) onHeightChanged(*this);
}

// The clock isn't owned and must outlive its use here; null goes back to the system clock, so
// clock_ is never null.
void QRVLPremView::setClock(const Clock* clock) { clock_ = clock ? clock : &systemClock(); }
double QRVLPremView::now() const { return clock_->now(); }
double QRVLPremView::steady() const { return clock_->steady(); }
// Data counts as fresh for less than 1.5 seconds after publishing. publishedAt must be on the same
// time base as steady(), not now().
bool QRVLPremView::fresh() const { return steady() - _c->publishedAt.load() < 1.5; }

std::string QRVLPremView::hostName() const {
    // Only a plugin view has a host worth naming; the system's own plugin
    // hosting services are not what the user thinks of as the host.
    if (_c->linkUp.load() != -1 || hostName_.empty()) return {};
    // rfind with position 0 is a starts-with test. An empty result sends drawTileRow on to its
    // next choice of name for the mix.
    if (hostName_.rfind("AUHosting", 0) == 0 || hostName_.find("XPC") != std::string::npos) return {};
    return hostName_;
}

bool QRVLPremView::tick() {
    localTick();
    if (!frameDue()) return false;
    setNeedsDisplay();
    return true;
}

// pw and ph are the target's pixel size. Each axis has its own factor, so a height or width
// rounded to whole pixels is still filled exactly to the edge.
void QRVLPremView::drawScaled(cairo_t* cr, int pw, int ph) {
    cairo_save(cr);
    cairo_scale(cr, pw / kDesignWidth, ph / designHeight());
    drawRect(cr);
    cairo_restore(cr);
}

// When sides are hidden, display_ can't say which one plays, so the answer comes from airSide
// instead; a value outside 0..2 becomes -1, for none.
int QRVLPremView::heardSide(int shown) const {
    if (!display_.hidden) return shown;
    const int air = _c->airSide.load();
    return air >= 0 && air <= 2 ? air : -1;
}

void QRVLPremView::drawRect(cairo_t* cr) {
    // The passes of a kept frame take the digests once, around all of them.
    if (!inPasses_) drawnBefore_ = regionDigests();
    // Must be read before the reset below: frameDrawn compares it with what this frame shows.
    const bool diagBefore = diagShown_;
    // The passes of a kept frame gather these over all of them.
    if (!inPasses_) timeDependent_ = 0, diagShown_ = false;
    sectionsDrawn_ = 0;
    kit_->text.begin(cr);
    RefClient& c = *_c;
    const bool isFresh = fresh();
    display_ = displayFor(isFresh, c.standalone.load(), c.linkUp.load(), c.lit.load(), c.blind.load());
    gOnColour.store(display_.colour);
    const double H = designHeight();

    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    fillRect(cr, {0, 0, kDesignWidth, H}, pal::window);

    if (drawsSection(cr, kSecTop)) {
        auto top = [&](cairo_t* g) {
            drawHeader(g, display_.colour);
            drawSources(g);
        };
        // The header and the sources read only what the whole frame's
        // digest holds: in a pass of a kept frame (which that digest did not
        // make whole) they draw what they drew over the same pixels.
        if (inPasses_) {
            // The whole-frame digest stands for what the header and sources read, so a changed
            // digest gives a new key and a fresh drawing. The font family is appended because it
            // changes the pixels too.
            char key[80];
            std::snprintf(key, sizeof key, "top|%016llx|", static_cast<unsigned long long>(drawnBefore_[kWhole]));
            kit_->glows->keptPixels(cr, sectionRect(kSecTop), key + ui::fontFamily(), top);
        } else {
            top(cr);
        }
    }

    // From here to the matching restore everything lies 12 units lower. The sections after the top
    // one are tested and drawn with this shift in force, so their rectangles are in shifted
    // coordinates while the top's are not.
    cairo_save(cr);
    cairo_translate(cr, 0, 12);
    fillRect(cr, {230, 46, 1, 246}, pal::divider);

    // The dial shows the side heard: a reference on air, the reference that
    // plays while the mix is paused, else the mix.
    int side = 0;
    // A position of -1 means unknown and a duration of 0 means no length; either one gives a
    // fraction of 0 below.
    double pos = -1, dur = 0;
    if (display_.side == 1 || display_.side == 2) {
        side = display_.side;
        pos = c.refPos.load();
        dur = c.refLen.load();
    } else if (!c.aPlaying.load() && c.refPlaying.load() && !display_.hidden) {
        side = 1;
        pos = c.refPos.load();
        dur = c.refLen.load();
    } else {
        side = 0;
        pos = c.aPosKnown.load() ? c.aPos.load() : -1;
        dur = c.aDur.load();
    }
    _dialSide = side;
    _dialDur = dur;
    // While the dial is dragged it shows the drag's target, not the playing position: with
    // _dragFrac 0.25 and a duration of 200 s, pos becomes 50 and the fraction 0.25.
    if (_drag == 10 && dur > 0) pos = _dragFrac * dur;
    double frac = (dur > 0 && pos >= 0) ? std::min(pos / dur, 1.0) : 0;
    if (drawsSection(cr, kSecDial)) drawCircleV2(cr, frac, pos, dur, side, display_.hidden);

    if (drawsSection(cr, kSecTiles)) {
        drawTileRow(cr, display_, isFresh);
        if (c.standalone.load())
            kit_->text.drawLine(cr, "On its own (no Tessaway Quorvel app) \u00b7 B plays and pauses the reference",
                                {252, 274, 346, 14}, sys(10), pal::secondary, false);
    }

    if (drawsSection(cr, kSecTools)) drawTools(cr);
    // The open test comes first so that a closed panel doesn't reach drawsSection, which would
    // mark it as drawn.
    if (anaOpenNow() && drawsSection(cr, kSecAnalysis)) drawAnalysis(cr);
    if (drawsSection(cr, kSecAnaBar)) drawAnaBar(cr);
    // The banner, the menu and the grip lie over the others: always drawn.
    kit_->glows->section(kSecLast);
    drawCapture(cr);
    drawMenu(cr);
    cairo_restore(cr);

    drawGrip(cr);
    cairo_restore(cr);
    // Skipped in a pass, which draws only part of a frame: the bookkeeping belongs to the frame as
    // a whole, after its last pass.
    if (!inPasses_) kit_->glows->endFrame();
    if (!inPasses_) frameDrawn(diagBefore);
}

// Call this right before drawing the section: a true answer also records the section's bit and
// tells the glow cache which section the following drawing belongs to.
bool QRVLPremView::drawsSection(cairo_t* cr, Section s) {
    const bool draw = !inPasses_ || kit_->damage.whole() || kit_->damage.touches(cr, sectionRect(s));
    if (draw) {
        sectionsDrawn_ |= 1u << s;
        kit_->glows->section(s);
    }
    return draw;
}

ui::Rect QRVLPremView::sectionRect(int section) const {
    // What each part draws reaches a few units short of these in every
    // state the view has (menus lie over all parts, and a frame with one
    // open is drawn whole); each also takes in the part's own region.
    const bool open = anaOpen();
    // The smallest rectangle around both: {0, 36, 234, 278} and {10, 300, 300, 50} give {0, 36,
    // 310, 314}, with the far edges at 310 and 350.
    auto unite = [](ui::Rect a, ui::Rect b) {
        const double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
        return ui::Rect {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
    };
    switch (section) {
    case kSecTop:
        return {0, 0, kDesignWidth, 96};
    case kSecDial:
        return unite({0, 36, 234, 278}, regionRect(kDial));
    case kSecTiles:
        return unite({232, 82, kDesignWidth - 232, 224}, regionRect(kTileA));
    case kSecTools:
        // Closed, the tools box; open, also the listen and band bar under the panel.
        return {0, 296, kDesignWidth, open ? 374.0 : 114.0};
    case kSecAnalysis:
        return unite({0, 394, kDesignWidth, 200}, regionRect(kAnalysis));
    case kSecAnaBar:
        // Overlaps the tools section on purpose of coverage: open, the tools reach 296 + 374 = 670
        // and this starts at 656; closed, they reach 410 and this starts at 394. Damage in the
        // shared strip draws both.
        return unite({0, open ? 656.0 : 394.0, kDesignWidth, 66}, regionRect(kAnaBar));
    default:
        return {0, 0, kDesignWidth, designHeight()};
    }
}

// A frame is settled only if the state's digests are the same before and after drawing, the
// diagnostics' visibility matches the frame before, and nothing drawn depended on time. A change
// that arrives during drawing therefore leaves the frame unsettled.
void QRVLPremView::frameDrawn(bool diagBefore) {
    drawnAfter_ = regionDigests();
    lastDigest_ = fold(drawnAfter_);
    frameSettled_ = drawnAfter_ == drawnBefore_ && diagShown_ == diagBefore && !timeDependent_;
}

void QRVLPremView::drawHeader(cairo_t* cr, std::uint32_t on) {
    Text& t = kit_->text;
    cairo_surface_t* mark = markImage();
    const int iw = cairo_image_surface_get_width(mark), ih = cairo_image_surface_get_height(mark);
    headerX_ = 34;
    if (ih > 0) {
        // The mark is 17 units high and keeps its proportions: a 200 x 100 image becomes 34 wide,
        // so headerX_ is 22 + 34 + 24 = 80 and the divider stands at 68, 12 units from each side.
        // An image without height is skipped, which avoids dividing by zero, and headerX_ stays
        // 34.
        const double h = 17, w = 17.0 * iw / ih;
        cairo_save(cr);
        cairo_translate(cr, 22, 14.5);
        cairo_scale(cr, w / iw, h / ih);
        cairo_set_source_surface(cr, mark, 0, 0);
        // The filter belongs to the source pattern, so it has to be set after the surface becomes
        // the source.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        headerX_ = 22 + w + 12 + 12;
    }
    const double x = headerX_;
    fillRect(cr, {x - 12, 16, 1, 14}, pal::outline);

    const Attr title {sys(10.5, Weight::Medium), pal::light, 3};
    const Attr by {sys(9.5), pal::secondary, 0.5};
    const Attr ver {mono(9), pal::secondary, 0.3};
    const std::string titleText = "TESSAWAY Quorvel", byText = "by Orvane Audio";
    static const std::string version =
        std::string("v") + QRVL_VERSION + " (" + std::to_string(QRVL_BUILD_NUMBER) + ")";
    const double tw = t.width(titleText, title), bw = t.width(byText, by);
    t.draw(cr, titleText, x, 16.5, title);
    t.draw(cr, byText, x + tw + 6, 17.5, by);
    t.draw(cr, version, x + tw + 6 + bw + 8, 18, ver);

    fillRect(cr, {0, 45, kDesignWidth, 1}, pal::divider);

    const int link = _c->linkUp.load();
    const char* status = link == 1 ? "PLUGIN CONNECTED" : link == 0 ? "WAITING FOR THE PLUGIN" : "READY";
    const Attr st {sys(9.5, Weight::Semibold), pal::light, 1.6};
    // The status is right-aligned to 598 and the dot follows its width: a text 120 wide starts at
    // 478 and the dot at 465, leaving 6 units between them.
    const double sw = t.width(status, st);
    t.draw(cr, status, 598 - sw, 16.5, st);
    setSource(cr, link == 0 ? pal::secondary : hex(on));
    statusDot_ = {598 - sw - 13, 19, 7, 7};
    cairo_arc(cr, statusDot_.x + 3.5, statusDot_.y + 3.5, 3.5, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
}

void QRVLPremView::drawTileRow(cairo_t* cr, const Display& d, bool) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    static const char* const letters[3] = {"A", "B", "C"};
    static const char* const numbers[3] = {"1", "2", "3"};
    static const char* const symbols[3] = {"slider.vertical.3", "music.note", "music.note.list"};
    const bool standalone = c.standalone.load();
    for (int i = 0; i < 3; ++i) {
        const Rect r {kTileX + i * kTileStep, 104, kTileW, 82};
        _tileRect[i] = r;
        // The source arrays keep the mix last, so tiles 0, 1, 2 read sources 2, 0, 1. The loudness
        // array below is indexed by the tile itself.
        const int src = i == 0 ? 2 : i - 1;  // index of the source arrays
        std::string label, symbol;
        std::uint32_t tint;
        // With the sides hidden, label, symbol and tint must not give a source away, so names and
        // titles are read only in the other branch.
        if (d.hidden) {
            label = numbers[i];
            // An ABX session's tiles: the first, the second and X.
            if (c.abxOn.load())
                label = i == 2 ? std::string("X")
                               : label + " \u00b7 " + letters[std::clamp(i == 0 ? c.abxFirst.load() : c.abxSecond.load(), 0, 2)];
            symbol = "questionmark";
            tint = kHidden;
        } else {
            symbol = symbols[i];
            tint = sideColour(i);
            if (i == 0) {
                std::string host = hostName();
                std::string name = c.slotNameAt(2);
                if (!host.empty())
                    label = "A \u00b7 " + host;
                else if (c.noPlugin.load() && !name.empty())
                    label = "A \u00b7 " + name;
                else
                    label = "A \u00b7 Your mix";
            } else {
                std::string name = c.slotNameAt(src);
                if (name.empty()) {
                    if (!standalone) {
                        name = "Choose";
                    } else if (i == d.side || (i == 1 && d.side == 0)) {
                        // On its own, the reference's display name goes to the tile on air, or to
                        // the first reference while the mix is on air; the other unnamed tile
                        // stays a plain "Reference".
                        name = c.get(&RefClient::refDisplay);
                        if (name.empty()) name = "Spotify";
                    } else {
                        name = "Reference";
                    }
                }
                label = std::string(letters[i]) + " \u00b7 " + name;
            }
            std::string title = c.slotTitleAt(src);
            // A known title replaces the source's name, the mix's host name included.
            if (!title.empty()) label = std::string(letters[i]) + " \u00b7 " + title;
        }
        const bool lit = d.side == i;
        // The tile itself is the same for the same symbol, label and state
        // (its lit ring's glow reaches some twenty units around it).
        char key[160];
        // %a writes the doubles exactly, so tiles that differ by a fraction of a unit don't share
        // a key. Symbol and label are appended as strings because their length has no bound that
        // would fit the buffer.
        std::snprintf(key, sizeof key, "tile|%d|%06x|%d|%a|%a|%a|%a|", i, tint, lit, r.x, r.y, r.w, r.h);
        kit_->glows->keptPixels(cr, lit ? r.inset(-24) : r, key + symbol + "|" + label + "|" + ui::fontFamily(),
                                [&](cairo_t* g) { drawTile(g, *kit_, r, symbol, label, tint, lit); });
        drawSlider(cr, i, r, d.hidden ? kHidden : tint, lit, d.hidden);

        // Loudness readout and bar above the tile. Under the blind test the
        // tiles are not the sides, so neither shows a level.
        const double v = c.lufs[i].load();
        // Readings below -100 count as no reading and get the dim colour.
        const bool shown = v >= -100 && !d.hidden;
        const Attr la {mono(9.5, Weight::Semibold), shown ? white(lit ? 0.95 : 0.6) : pal::secondary, 0.3};
        t.draw(cr, lufsText(v, d.hidden), r.x + 2, r.y - 24, la);
        const Rect track {r.x + 2, r.y - 9, r.w - 4, 3};
        fillRounded(cr, *kit_->glows, track, 1.5, pal::outline);
        const double fw = d.hidden ? 0 : lufsFillWidth(track.w, v);
        if (fw > 0) {
            const Rect fill {track.x, track.y, fw, 3};
            if (lit) {
                Glow(cr, *kit_->glows, white(0.35), 4, fill,
                     [&](cairo_t* g) { fillRounded(g, fill, 1.5, white(0.95)); });
            } else {
                fillRounded(cr, fill, 1.5, white(0.3));
            }
        }
    }
}

// Works in seconds: L is the position, -1 when unknown, and K the length, 0 when unknown. Besides
// drawing, it stores the bar, row and loop rectangles for this tile, so they are as current as the
// last drawing of the tiles.
void QRVLPremView::drawSlider(cairo_t* cr, int i, Rect tile, std::uint32_t tint, bool onAir, bool blind) {
    RefClient& c = *_c;
    Text& t = kit_->text;
    const double x = tile.x, y = tile.y, w = tile.w, h = tile.h;
    const bool seekA = c.hasSeekA();
    const double aDur = c.aDur.load();

    double L = -1, K = 0;
    if (i == 0) {
        L = c.aPosKnown.load() ? c.aPos.load() : -1;
        if (L > _dawPeak) _dawPeak = L;
        // Without a duration from the host, a seekable mix gets a span that grows with the
        // furthest position seen: a peak of 100 s gives the minimum of 180, a peak of 300 s gives
        // 330. Without seeking the span is 0 and no progress is drawn.
        K = aDur > 0 ? aDur : seekA ? std::max(1.1 * _dawPeak, 180.0) : 0;
        _dawSpan = K;
    } else {
        L = c.slotPos[i - 1].load();
        K = c.slotLen[i - 1].load();
    }
    if (_drag == i && K > 0) L = _dragFrac * K;
    // Comes after the drag so that a hidden side shows no position even while its slider is
    // dragged.
    if (blind) L = -1;

    _barRect[i] = {x + 4, y + h + 47, w - 8, 3};
    // Surrounds the 3-unit bar with a row 18 units high, reaching 6 above it, 9 below and 6 past
    // each end.
    _rowBar[i] = {x - 2, y + h + 41, w + 4, 18};
    const double X = x + 4, Y = y + h + 47, W = w - 8, S = Y - 40;
    fillRounded(cr, *kit_->glows, _barRect[i], 1.5, pal::outline);

    const int li = i == 0 ? 2 : i - 1;
    const int lead = c.syncLead.load();
    const bool syncOff = lead == -1;
    // The mix's block below is skipped when it has no duration, so its strip is cleared here;
    // otherwise the rectangle of an earlier frame would remain.
    if (i == 0) _loopStrip[2] = {};
    if (i != 0 || aDur > 0) {
        _loopStrip[li] = (!blind && K > 0 && syncOff) ? Rect {x + 1, y + h + 5, w - 2, 35} : Rect {};
        const Rect box {X, S, W, 30};
        fillRounded(cr, *kit_->glows, box, 5, pal::darkBox);
        strokeRounded(cr, *kit_->glows, box, 5, 1, pal::outline);
        // A loop being dragged is drawn before it is switched on; _drag is 20 or 21 for the
        // references and 22 for the mix.
        const bool looping = c.loopOn[li].load() || _drag == 20 + li;
        if (syncOff && looping && !blind) {
            // The ticks and the loop's region stay put while the loop does.
            char ticks[96];
            std::snprintf(ticks, sizeof ticks, "loop|ticks|%a|%a|%a", X, S, W);
            SolidShape(cr, *kit_->glows, withAlpha(pal::secondary, 0.55), {X, S, W, 30}, [&](cairo_t* g) {
                // Fifteen ticks divide the box into sixteenths, 10 units apart at a width of 160.
                // Ticks 4, 8 and 12 are taller, and both kinds end at S + 29.
                for (int k = 1; k <= 15; ++k) {
                    const double tx = X + k * W / 16;
                    if (k % 4 == 0)
                        cairo_rectangle(g, tx, S + 17, 1, 12);
                    else
                        cairo_rectangle(g, tx, S + 22, 1, 7);
                }
                cairo_fill(g);
            }, ticks);
            if (K > 0) {
                const double la = c.loopA[li].load(), lb = c.loopB[li].load();
                const Span sp = loopRegion(X, W, la, lb, K);
                const Rect region {sp.x, S + 2, sp.w, 26};
                fillRounded(cr, *kit_->glows, region, 5, hex(tint, 0.22));
                char key[96];
                std::snprintf(key, sizeof key, "loop|%.3f|%.3f|%.3f", region.x, region.y, region.w);
                V2Ring(cr, *kit_, [&](cairo_t* g) { roundedRect(g, region, 5); }, region, tint, 1.5, 0.7, key);

                const Attr big {mono(9.5, Weight::Bold), white(0.97), 0.2};
                const std::string longText = timeText(la) + " \u2013 " + timeText(lb);
                const double lw = t.width(longText, big);
                // The times go inside the region only with 5 units to spare on each side: a text
                // 60 wide needs a region of 70. Otherwise a smaller version goes under the bar,
                // between the position and the length.
                if (sp.w >= lw + 10) {
                    t.draw(cr, longText, sp.x + (sp.w - lw) / 2, S + 15 - t.height(longText, big) / 2, big);
                } else {
                    const Attr small {mono(8.5, Weight::Semibold), hex(tint), 0.1};
                    t.drawCentred(cr, timeText(la) + "\u2013" + timeText(lb), X + W / 2, Y + 8.5, small);
                }
                // Starts where the box ends, at S + 30 = Y - 10, and runs to Y + 9, so the loop's
                // span is tinted across the progress bar too.
                const Rect band {sp.x, Y - 10, sp.w, 19};
                std::snprintf(key, sizeof key, "loop|band|%a|%a|%a", band.x, band.y, band.w);
                SolidShape(cr, *kit_->glows, hex(tint, 0.14), band, [&](cairo_t* g) {
                    cairo_rectangle(g, band.x, band.y, band.w, band.h);
                    cairo_fill(g);
                }, key);
                if (L >= 0) fillRect(cr, {X + W * std::clamp(L / K, 0.0, 1.0) - 0.75, S + 2, 1.5, 26}, white(1));
            }
        } else if (!blind && K > 0) {
            const Rect hint {X, S + 9, W, 13};
            const Font f = sys(9, Weight::Semibold);
            if (syncOff)
                t.drawLine(cr, "\u27f2  drag here to loop", hint, f, withAlpha(pal::light, 0.8), true);
            else
                t.drawLine(cr, W < 150 ? "Sync on: no loop" : "no loop while Sync is on", hint, f,
                           withAlpha(pal::secondary, 0.8), true);
        }
    }

    if (K > 0 && L >= 0) {
        const double U = std::min(L / K, 1.0);
        // At least 3 wide, so that the rounded ends keep their shape near the start: 1 s of 320 on
        // a bar of 160 would be half a unit. The knob uses the unrounded fraction.
        const Rect prog {X, Y, std::max(U * W, 3.0), 3};
        if (onAir)
            OpaqueGlow(cr, *kit_->glows, hex(tint, 0.7), 5, prog, hex(tint), [&](cairo_t* g) {
                roundedRect(g, prog, 1.5);
                cairo_fill(g);
            });
        else
            fillRounded(cr, prog, 1.5, white(0.45));
        // The knob marks a slider that can be moved, so the mix gets one only when it can seek.
        // Its centre, Y + 1.5, is the middle of the bar.
        if (i == 0 ? seekA : !blind) {
            setSource(cr, white(1));
            cairo_arc(cr, X + U * W, Y - 3.5 + 5, 5, 0, 2 * std::numbers::pi);
            cairo_fill(cr);
        }
    }

    const Attr timeAttr {mono(9, Weight::Medium), pal::light, 0.2};
    t.draw(cr, L < 0 ? timeText(-1) : timeText(L), X, Y + 8, timeAttr);
    // Lengths stay out of a blind test, since they could tell the sides apart.
    if (!blind) {
        if (i != 0) {
            if (K > 0) t.drawRight(cr, timeText(K), X + W, Y + 8.5, timeAttr);
        } else {
            const std::string label = aSliderRightLabel(aDur, seekA, W, K);
            t.drawRight(cr, label, X + W, Y + 8.5, {sys(8.5), pal::secondary, 0.1});
        }
    }
}

}  // namespace qrvl
