// Frames that would come out the same are not drawn again. A frame is a
// function of the record, of the view's own state and, in a few places, of
// the clock; when everything it reads is as it was after the last frame,
// and that frame neither moved the view's state on nor depended on the
// clock, drawing again would give the same pixels.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <vector>

#include "ui/Glow.h"
#include "ui/QRVLPremView.h"
#include "ui/ScaleView.h"

namespace qrvl {

namespace {

// FNV-1a, 64 bits.
class Digest {
public:
    template <class T>
    void add(const T& v) {
        unsigned char b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        bytes(b, sizeof(T));
    }
    template <class T>
    void add(const std::atomic<T>& v) {
        add(v.load(std::memory_order_relaxed));
    }
    template <class T, std::size_t N>
    void add(const std::array<T, N>& a) {
        for (const T& v : a) add(v);
    }
    void add(const std::string& s) {
        add(s.size());
        bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    void add(const ui::Point& p) {
        add(p.x);
        add(p.y);
    }
    void add(const RefClient::Ana& a) {
        add(a.value);
        add(a.band);
        add(a.valid);
    }
    std::uint64_t value() const { return h_; }

private:
    void bytes(const unsigned char* b, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 1099511628211ull;
        }
    }
    std::uint64_t h_ = 1469598103934665603ull;
};

}  // namespace

// A field added to the record must be added to the digest below, or the view
// would not redraw when only that field changes: the size catches it (on
// 64-bit Linux, where the program is built).
static_assert(sizeof(void*) != 8 || sizeof(RefClient) == 2032,
              "the record changed: add the new fields to regionDigests(), then update this size");

QRVLPremView::Digests QRVLPremView::regionDigests() const {
    const RefClient& c = *_c;
    std::array<Digest, kRegions> r;
    Digest& d = r[kWhole];
    // Everything of the record a frame may show. `publishedAt` moves on
    // every publication; what the frame makes of it is whether it is fresh.
    // What moves while music plays goes to the parts that show it.
    d.add(fresh());
    for (Region g : {kDial, kTileA}) r[g].add(c.aPos), r[g].add(c.aPosKnown);
    r[kDial].add(c.refPos), r[kDial].add(c.aPeak), r[kDial].add(c.refLevel), r[kDial].add(c.dawMeter);
    r[kTileB].add(c.slotPos[0]), r[kTileC].add(c.slotPos[1]);
    for (int i = 0; i < 3; ++i) r[kTileA + i].add(c.lufs[i]);
    for (Region g : {kDial, kAnaBar, kAnalysis})
        for (const RefClient::Ana& a : c.ana) r[g].add(a);
    // The banner asks only whether the reference is silent.
    r[kCapture].add(c.refLevel.load() < 0.00001f);
    d.add(c.aPlaying), d.add(c.lit), d.add(c.airSide);
    d.add(c.refLen), d.add(c.refPlaying), d.add(c.pressSeq), d.add(c.pressSide);
    d.add(c.mono), d.add(c.blind);
    // Not shown: the levels in dB of the reference and the mix (refDb,
    // refBand, mixDb, mixBand) are for the level notes. They move with
    // every publication while music plays, and taken in here they made
    // every such frame a whole one.
    d.add(c.linkUp), d.add(c.noPlugin), d.add(c.aDur), d.add(c.slotLen);
    d.add(c.seekSide), d.add(c.seekTo), d.add(c.standalone);
    d.add(c.anaRef), d.add(c.chan), d.add(c.band), d.add(c.syncLead), d.add(c.matchOn), d.add(c.autoOn);
    d.add(c.capBlocked), d.add(c.appBuild), d.add(c.linkConnects.load() == 0);
    // The link's counters move with every line; only the diagnostics show them.
    if (diagShown_) d.add(c.linkTries), d.add(c.linkConnects), d.add(c.linkLines), d.add(c.linkErr);
    d.add(c.loopOn), d.add(c.loopA), d.add(c.loopB), d.add(c.loopReq), d.add(c.toggleReq);
    d.add(c.loopEditing), d.add(c.abxOn), d.add(c.abxFirst), d.add(c.abxSecond), d.add(c.abxTrials);
    d.add(c.abxDone), d.add(c.abxRight);
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (diagShown_) d.add(c.linkLast);
        d.add(c.diagText), d.add(c.refDisplay), d.add(c.slotName), d.add(c.slotTitle);
        d.add(c.matchText), d.add(c.flashText), d.add(c.keysHint), d.add(c.menuItems.size());
        for (const std::string& item : c.menuItems) d.add(item);
        d.add(c.menuSlot), d.add(c.menuSel), d.add(c.menuSeq), d.add(static_cast<bool>(c.seekA));
    }
    // The view's own state, as the frames and the pointer leave it.
    d.add(frameW_), d.add(frameH_), d.add(anaOpen()), d.add(flashShown()), d.add(hostName()), d.add(inWindow_);
    r[kTileA].add(_dawPeak), r[kTileA].add(_dawSpan);
    r[kCapture].add(_silentSince), r[kCapture].add(_why);
    d.add(_anaShown), d.add(_anaOn), d.add(_drag);
    d.add(_dragFrac), d.add(_menuUp), d.add(_menuAt), d.add(_loopAnchor), d.add(_loopSaveA);
    d.add(_loopSaveB), d.add(_loopDownX), d.add(_loopMoved), d.add(_loopInside), d.add(_gripDown), d.add(_gripW);
    r[kDial].add(_v2Lvl), r[kDial].add(_v2Hold), r[kDial].add(_v2HoldSide), r[kDial].add(_v2HoldAt);
    d.add(_lPos), d.add(_lAt), d.add(_openTried), d.add(_lBusy), d.add(lastOpenFailed_);
    Digests out;
    for (int i = 0; i < kRegions; ++i) out[i] = r[i].value();
    return out;
}

std::uint64_t QRVLPremView::fold(const Digests& regions) {
    Digest d;
    d.add(regions);
    return d.value();
}

std::uint64_t QRVLPremView::frameDigest() const { return fold(regionDigests()); }

bool QRVLPremView::frameDue() const {
    // On its own the view reads its reference from a script queue and a
    // settings file as it draws: always drawn.
    if (!frameSettled_ || _c->standalone.load()) return true;
    return frameDigest() != lastDigest_;
}

}  // namespace qrvl

namespace qrvl {

namespace {

constexpr unsigned kAllRegions = (1u << QRVLPremView::kRegions) - 1;

// The device pixels a rectangle in cr's user units covers, whole pixels.
PixelRect deviceBox(cairo_t* cr, ui::Rect r) {
    double xs[4] = {r.x, r.x + r.w, r.x, r.x + r.w}, ys[4] = {r.y, r.y, r.y + r.h, r.y + r.h};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        x0 = std::min(x0, xs[i]), y0 = std::min(y0, ys[i]), x1 = std::max(x1, xs[i]), y1 = std::max(y1, ys[i]);
    }
    PixelRect p;
    p.x = static_cast<int>(std::floor(x0));
    p.y = static_cast<int>(std::floor(y0));
    p.w = static_cast<int>(std::ceil(x1)) - p.x;
    p.h = static_cast<int>(std::ceil(y1)) - p.y;
    return p;
}

PixelRect intersect(PixelRect a, PixelRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool sameMatrix(const cairo_matrix_t& a, const cairo_matrix_t& b) {
    return a.xx == b.xx && a.yx == b.yx && a.xy == b.xy && a.yy == b.yy && a.x0 == b.x0 && a.y0 == b.y0;
}

}  // namespace

ui::Rect QRVLPremView::regionRect(int region) const {
    // Each part's fast-moving drawing with what its glows spread (a blur of
    // b units spreads 1.5 b and a few pixels), in view coordinates (the
    // content sits 12 units down). A shape that cairo strokes partly inside
    // a clip comes out a level off in a pixel or two, so no edge of these
    // rectangles crosses a stroked outline: they take in whole boxes.
    const bool open = anaOpen();
    // The tools box and the analyzer bar with the banner over them (closed),
    // the analysis panel with the banner over it (open). Both reach down to
    // the bottom, where a plugin view has its grip.
    const ui::Rect lower {12, 308, 596, 148}, panel {0, 404, ui::kDesignWidth, 190};
    switch (region) {
    case kDial:
        // The petals reach 102 units from the centre, their glow 27 more.
        return {_dialC.x - 131, 19, 262, 262};
    case kTileA:
    case kTileB:
    case kTileC: {
        // A tile from its loudness readout (just under the source boxes)
        // down to its slider's times, and as far to the sides as the glows
        // of its moving bars reach (a slider's progress and a loud readout's
        // bar at their ends: some 4 units and a few pixels), which keeps its
        // edges in the gaps between the tiles; on the left the row stops
        // short of the petals' glow, so that the petals are drawn in the
        // dial's pass alone.
        const int i = region - kTileA;
        const double x = ui::kTileX + i * ui::kTileStep;
        const double x0 = i == 0 ? 243 : x - 9, x1 = i == 2 ? 612 : x + ui::kTileW + 9;
        return {x0, 88, x1 - x0, 182};
    }
    case kAnaBar:
        // The small spectrum inside the bar's box; under the banner (which
        // covers the top of a closed analyzer's bar) the whole lower part.
        if (bannerShown_ && !open) return lower;
        return {26, (open ? 654 : 392) + 22.0, 90, 32};
    case kAnalysis:
        // What moves in the panel, its curves and figures, lies inside the
        // spectrum and figures boxes: their rows, and not the title and
        // chips above them (which change only with a whole frame) nor the
        // tools whose edge they graze.
        return open ? ui::Rect {0, 437, ui::kDesignWidth, 148} : ui::Rect {};
    case kCapture:
        return open ? panel : lower;
    default:
        return {0, 0, ui::kDesignWidth, designHeight()};
    }
}

void QRVLPremView::drawChanges(cairo_t* cr, bool full, std::vector<PixelRect>& changed) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const Digests now = regionDigests();
    unsigned dirty = 0;
    // On its own the view reads its reference as it draws: always drawn whole.
    if (full || !retained_.valid || !sameMatrix(m, retained_.matrix) || _c->standalone.load()) dirty = kAllRegions;
    // The parts' rectangles allow for glows as they spread from the smallest
    // scale the view is given (0.6) up; a smaller window is drawn whole.
    if (std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)) < 0.6) dirty = kAllRegions;
    for (int r = 0; r < kRegions; ++r)
        if ((retained_.unsettled >> r & 1u) || now[r] != retained_.after[r]) dirty |= 1u << r;
    // While a menu is shown it lies over every part: drawn whole.
    if (_c->menu().slot >= 0) dirty = kAllRegions;
    if (!dirty) return;

    const PixelRect bounds = ScaleView::frameBounds(cr, ui::kDesignWidth, designHeight());
    std::vector<PixelRect> rects;
    if (dirty & 1u) {
        rects.push_back(bounds);
    } else {
        for (int r = 1; r < kRegions; ++r) {
            if (!(dirty >> r & 1u)) continue;
            const PixelRect p = intersect(deviceBox(cr, regionRect(r)), bounds);
            if (p.w > 0) rects.push_back(p);
        }
    }

    // Rectangles that lie close together or mostly overlap are drawn as one;
    // when they cover most of the frame, the passes together would cost
    // about what the whole frame costs: it is drawn whole.
    auto area = [](const PixelRect& p) { return static_cast<long>(p.w) * p.h; };
    if (rects.size() > 1) {
        cairo_region_t* region = cairo_region_create();
        for (const PixelRect& p : rects) {
            const cairo_rectangle_int_t r {p.x, p.y, p.w, p.h};
            cairo_region_union_rectangle(region, &r);
        }
        long covered = 0;
        for (int i = 0, n = cairo_region_num_rectangles(region); i < n; ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, i, &r);
            covered += static_cast<long>(r.width) * r.height;
        }
        cairo_region_destroy(region);
        if (covered * 4 >= area(bounds) * 3) rects = {bounds};
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < rects.size() && !merged; ++i)
            for (size_t j = i + 1; j < rects.size() && !merged; ++j) {
                const PixelRect a = rects[i], b = rects[j];
                const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
                const PixelRect box {x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
                if (area(box) * 4 <= (area(a) + area(b) - area(intersect(a, b))) * 5) {
                    rects[i] = box;
                    rects.erase(rects.begin() + static_cast<long>(j));
                    merged = true;
                }
            }
    }

    // Whether p lies in the device pixels the design covers whole: the frame
    // starts with the window's colour over its design, and where that is
    // opaque and the design's edges fall on pixel edges (through the matrix,
    // then to 24.8 fixed point, which an integer passes unchanged), nothing
    // of a clearing before it would be left.
    auto covers = [&](const PixelRect& p) {
        if (ui::pal::window.a < 1 || m.xy != 0 || m.yx != 0 || !(m.xx > 0) || !(m.yy > 0)) return false;
        const double x0 = m.x0, y0 = m.y0;
        const double x1 = m.xx * ui::kDesignWidth + m.x0, y1 = m.yy * designHeight() + m.y0;
        for (double v : {x0, y0, x1, y1})
            if (v != std::floor(v) || std::fabs(v) > 1e6) return false;
        return p.x >= x0 && p.y >= y0 && p.x + p.w <= x1 && p.y + p.h <= y1;
    };

    // Inside each rectangle the frame is drawn as a whole frame would be:
    // the window's background, then everything in the frame's order, which
    // the clip keeps to the rectangle. One rectangle at a time: through a
    // clip of several, cairo fills some shapes by another route, and their
    // pixels differ from a whole frame's by a level here and there. Each
    // pass starts from the state the frame found, so the frame moves it on
    // once.
    const auto dawPeak = _dawPeak, v2Lvl = _v2Lvl, v2HoldAt = _v2HoldAt, silentSince = _silentSince;
    const auto v2Hold = _v2Hold;
    const auto anaShown = _anaShown;
    const int v2HoldSide = _v2HoldSide, why = _why;
    drawnBefore_ = now;
    const bool diagBefore = diagShown_;
    // What moves with the clock, and whether the diagnostics show, in any pass.
    timeDependent_ = 0;
    diagShown_ = false;
    // A pass leaves out the parts it does not touch, and a part moves the
    // view's state on as it draws: the state a part leaves is taken from a
    // pass that drew it.
    auto dialAfter = std::make_tuple(v2Lvl, v2Hold, v2HoldAt, v2HoldSide);
    auto tilesAfter = dawPeak;
    auto anaAfter = anaShown;
    inPasses_ = true;
    for (size_t i = 0; i < rects.size(); ++i) {
        kit_->glows->beginPass(i == 0);
        if (i > 0) {
            _dawPeak = dawPeak, _v2Lvl = v2Lvl, _v2HoldAt = v2HoldAt, _silentSince = silentSince;
            _v2Hold = v2Hold, _anaShown = anaShown, _v2HoldSide = v2HoldSide, _why = why;
        }
        const PixelRect& p = rects[i];
        cairo_save(cr);
        if (covers(p))
            ScaleView::clip(cr, p);
        else
            ScaleView::clipAndClear(cr, p);
        if (dirty & 1u)
            kit_->damage.all();
        else
            kit_->damage.only({p}, cairo_get_target(cr));
        drawRect(cr);
        kit_->damage.all();
        cairo_restore(cr);
        if (sectionsDrawn_ >> kSecDial & 1u) dialAfter = std::make_tuple(_v2Lvl, _v2Hold, _v2HoldAt, _v2HoldSide);
        if (sectionsDrawn_ >> kSecTiles & 1u) tilesAfter = _dawPeak;
        if (sectionsDrawn_ >> kSecAnalysis & 1u) anaAfter = _anaShown;
    }
    std::tie(_v2Lvl, _v2Hold, _v2HoldAt, _v2HoldSide) = dialAfter;
    _dawPeak = tilesAfter;
    _anaShown = anaAfter;
    inPasses_ = false;
    kit_->glows->endFrame();
    kit_->glows->endPasses();
    frameDrawn(diagBefore);

    changed.insert(changed.end(), rects.begin(), rects.end());
    retained_.valid = true;
    retained_.after = drawnAfter_;
    retained_.matrix = m;
    retained_.unsettled = timeDependent_;
    for (int r = 0; r < kRegions; ++r)
        if (drawnBefore_[r] != drawnAfter_[r]) retained_.unsettled |= 1u << r;
}

}  // namespace qrvl
