#pragma once

// Glows and soft shadows: what a shape draws is rendered into an offscreen
// alpha mask in device pixels, blurred with three box passes whose widths
// match a Gaussian of standard deviation blur / 2, and painted in the glow's
// colour beneath the shape. The mask takes the shape's own alpha, so a shape
// drawn at alpha 0.5 casts half the glow, as a shadow does.

#include <cairo.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/Kit.h"

namespace qrvl::ui {

// Widths of three box filters whose sequence approximates a Gaussian of
// standard deviation sigma (pixels); each width is odd.
std::array<int, 3> boxesForGauss(double sigma);

// Blurs an 8-bit alpha image in place with the three boxes, horizontally and
// vertically. Pixels outside the image count as transparent.
void boxBlurA8(unsigned char* data, int width, int height, int stride, double sigma);

// For tests: the blur's column passes thirty-two columns a step (where the
// processor has AVX2, the default there) or sixteen. False when `on` asks
// for what this processor lacks.
bool useWideBlur(bool on);

// Bilinear enlargement of an 8-bit alpha image by the integer factor f, as a
// mask made at a lower resolution is painted: sample centres line up with
// the centres of the pixels they cover, the four weights are in 256ths and
// their sum is rounded once. A new image the caller destroys.
cairo_surface_t* upsampleA8(cairo_surface_t* src, int f);

// A blurred mask placed at (x, y) on the device; each of its pixels covers
// f x f device pixels (wide blurs are made at a lower resolution, where
// they look the same and cost a quarter).
struct GlowMask {
    cairo_surface_t* surface = nullptr;
    int x = 0, y = 0, f = 1;
    unsigned long usedAt = 0;
};

// Masks of shapes that do not change between frames, by a key that names the
// shape, the blur and the device matrix. Masks unused for a second are dropped.
// Shapes without a key (levels, positions) are drawn every time, and their
// blur is taken from the last frames when the drawn shape came out the same,
// byte for byte: a level that did not move costs no blur.
class GlowCache {
public:
    // With `damage`, masks that fall wholly outside it are not made (the
    // clip would drop all they paint).
    explicit GlowCache(const Damage* damage = nullptr) : damage_(damage) {}
    ~GlowCache();
    GlowCache(const GlowCache&) = delete;
    GlowCache& operator=(const GlowCache&) = delete;

    // Ends a frame: drops what was not used lately.
    void endFrame();
    size_t size() const { return masks_.size(); }
    // Blurs made for shapes without a key, and how many were found again.
    size_t contentSize() const { return byContent_.size(); }
    unsigned long contentHits() const { return contentHits_; }

    // The mask of what `shape` draws in bounds (design units), blurred by
    // `blur` design units, from the cache when `key` is not empty.
    const GlowMask& mask(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                         const std::string& key);

    // The same for a shape named by `key` that changes often (a curve of
    // measured values): kept only while the last two frames draw it.
    const GlowMask& maskBrief(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                              const std::string& key);

    // The same for a shape that is `cover`'s (an unblurred mask of this
    // frame) filled at `alpha`: where the resolutions agree, made from it
    // instead of filling the shape again.
    const GlowMask& maskScaled(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                               const GlowMask& cover, double alpha);

    // Paints a layer of colour that never changes (a gradient) through the
    // current clip, as `paint` paints it: evaluated once for `key` and the
    // device matrix into an image (with CAIRO_OPERATOR_SOURCE) that is
    // composited from then on. `bounds` (design units) holds all it shows.
    // With `through`, an unblurred mask (a shape's coverage), the layer is
    // painted through it instead of the clip, as painting through that
    // shape as the clip gives it.
    void paintLayer(cairo_t* cr, Rect bounds, const std::function<void(cairo_t*)>& paint, const std::string& key,
                    const GlowMask* through = nullptr);
    // Whether layers are kept for cr's target: not for one with a device
    // offset or scale, where they are painted directly.
    static bool keepsLayers(cairo_t* cr);

    // Draws what `draw` paints, or puts back the pixels it painted the last
    // time when the pixels it paints over are as they were then, for the
    // same `key` (which names all `draw` depends on), device matrix and
    // clip: compositing is done pixel by pixel, so the same pixels under it
    // give the same pixels out. `draw` must paint nothing outside `bounds`
    // (design units), nor outside the coverage of `region` (a path it fills)
    // when that is given, and ask for no unkeyed mask. Where the target is
    // not a plain image or the clip not one box of whole pixels, it draws.
    void keptPixels(cairo_t* cr, Rect bounds, const std::string& key, const std::function<void(cairo_t*)>& draw,
                    const std::function<void(cairo_t*)>& region = {});
    // Composites what `draw` paints onto the target from a layer kept for
    // `key` (which names all `draw` depends on), the device matrix and the
    // clip: what `draw` alone puts onto nothing. That gives the pixels of
    // drawing it where `draw` is one compositing step of pixman's (a fill or
    // a clipped paint with a gradient or a translucent colour; not an
    // opaque colour, which cairo blends by its own rounding, nor several
    // steps that overlap), painting nothing outside `bounds` (design units).
    // Where that does not hold it draws directly, and says so (false).
    bool keptOver(cairo_t* cr, Rect bounds, const std::string& key, const std::function<void(cairo_t*)>& draw);
    // Whether this cairo composites as keptOver does (checked once a
    // process; where it does not, a line in the log and layers are drawn).
    static bool overAgrees();

    // Whether `key` was asked for in the last frame or earlier in this one:
    // what is kept for a drawing costs more than drawing it the first time,
    // so a drawing that changes every frame (a curve while music plays) is
    // better drawn directly until it has come twice.
    bool repeats(const std::string& key);

    // Draws `shape` (a path it strokes or fills with the source it is given)
    // in an opaque colour inside the current clip and `clip` (a path it
    // adds, which is then clipped to): where the current clip is one box of
    // whole pixels, from the second frame that draws it the same for `key`
    // (which names all `shape` and `clip` depend on), device matrix and clip
    // on, the colour is blended in through the coverage cairo gives the
    // shape inside that clip, kept. That is how cairo composites such a
    // shape, also when `clip` makes it intersect the shape's outline with
    // the clip's first. Elsewhere, and for a colour that is not opaque, it
    // draws directly.
    void clippedSolid(cairo_t* cr, Rgba colour, Rect bounds, const std::function<void(cairo_t*)>& clip,
                      const std::function<void(cairo_t*)>& shape, const std::string& key);
    // Whether this cairo blends as clippedSolid does (checked once a process).
    static bool clippedAgrees();
    // The coverages clippedSolid keeps.
    size_t coversKept() const { return covers_.size(); }
    // Drawings put back by keptPixels, and how many were kept.
    unsigned long keptHits() const { return keptHits_; }
    size_t keptSize() const { return kept_.size(); }

    // Whether a glow of `blur` around bounds would show in the pixels being
    // drawn (always, without a damage).
    bool visible(cairo_t* cr, double blur, Rect bounds) const;
    // The reduction of the resolution a glow of `blur` is made at on cr's
    // target: 1 (none), 2 or 4.
    static int reduction(cairo_t* cr, double blur);

    // A frame drawn in several passes, each clipped to a part of it, asks
    // for the same unkeyed masks in the same order in every pass, part by
    // part of the frame: a pass after the first is given what an earlier
    // one made. A pass may leave out a part it does not touch; the part
    // that draws next names itself, so that its masks are matched with its
    // own. endFrame() comes after the last pass, then endPasses().
    void beginPass(bool first);
    void section(int id);
    // Drawing left out of a pass that asks for n unkeyed masks says so.
    void skipMasks(size_t n) { cursor_[section_] += n; }
    void endPasses();

private:
    // The blur of an unkeyed shape, with what it was made from.
    struct Made {
        GlowMask mask;
        std::vector<unsigned char> source;  // the drawn shape, rows packed
        int w = 0, h = 0, f = 1;
        double sigma = 0;
    };

    const GlowMask& passMask(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                             const std::string& key, const GlowMask* cover, double alpha);
    const GlowMask& make(cairo_t* cr, double blur, Rect bounds, const std::function<void(cairo_t*)>& shape,
                         const std::string& key, const GlowMask* cover, double alpha);

    // Keys of maskBrief() start with this.
    static constexpr char kBrief = '\x01';
    // Where a mask of blur sigma (device pixels) around bounds lies, and its
    // reduction.
    static void deviceRect(cairo_t* cr, double sigma, Rect bounds, int& ix, int& iy, int& iw, int& ih, int& f);
    static int reductionFor(double sigma) { return sigma >= 14 ? 4 : sigma >= 6 ? 2 : 1; }

    // keptOver without asking whether this cairo composites that way.
    bool composeKept(cairo_t* cr, Rect bounds, const std::string& key, const std::function<void(cairo_t*)>& draw);

    // What keptPixels keeps: per row of its device box the columns it
    // compares and puts back, the pixels there before and after drawing;
    // and keptOver: the layer (in `after`).
    struct Kept {
        std::vector<std::pair<int, int>> spans;  // per row, [first, end) of the box's columns
        std::vector<std::uint32_t> before, after;
        bool drawn = false;
        bool strays = false;  // it changed pixels outside its region: always drawn
        unsigned long usedAt = 0;
    };
    std::unordered_map<std::string, Kept> kept_;
    unsigned long keptHits_ = 0;
    // The coverage clippedSolid keeps (none for a shape that covers pixels
    // outside its bounds, which is always drawn), and the frame each key of
    // repeats() was last asked for.
    std::unordered_map<std::string, GlowMask> covers_;
    std::unordered_map<std::string, unsigned long> asked_;

    const Damage* damage_ = nullptr;
    bool inPasses_ = false;
    // Per part of the frame: the unkeyed masks of the first pass that drew
    // it, and how many this pass has asked for so far.
    std::unordered_map<int, std::vector<const GlowMask*>> passMasks_;
    std::unordered_map<int, size_t> cursor_;
    int section_ = 0;
    std::unordered_map<std::string, GlowMask> masks_;
    std::unordered_multimap<std::uint64_t, Made> byContent_;
    // Masks of unblurred shapes, good until the frame ends.
    std::deque<GlowMask> transient_;
    unsigned long contentHits_ = 0;
    unsigned long frame_ = 1;
};

// Paints the glow of a mask in a colour (the glow's alpha times the mask).
void paintGlow(cairo_t* cr, const GlowMask& m, Rgba colour);


// The glow of the kit: the shape's glow in `colour` with `blur`, then the
// shape itself. `bounds` must hold everything the shape draws.
void Glow(cairo_t* cr, GlowCache& cache, Rgba colour, double blur, Rect bounds,
          const std::function<void(cairo_t*)>& shape, const std::string& key = {});

// Paints an opaque colour through `cover`, an unblurred mask of a shape's
// coverage, as cairo draws the shape in that colour (it blends the colour in
// by the coverage, with its own rounding). False, painting nothing, where
// that does not hold: a colour not opaque, a target that is not a plain
// image, a clip that is not one box of whole pixels.
bool paintOpaque(cairo_t* cr, const GlowMask& cover, Rgba colour);
// Whether this cairo blends as paintOpaque does (checked once a process;
// where it does not, a line in the log and shapes are drawn directly).
bool opaqueCoverageAgrees();

// Whether paintGlow paints a mask of full resolution itself, eight pixels a
// step, as cairo_mask has pixman paint it (on processors with AVX2, where a
// once-a-process check against cairo_mask found no difference).
bool glowBlendAgrees();

// A shape of one colour that never changes (the same for `key` and the
// device matrix): `shape` makes its path and strokes or fills it with the
// source it is given. Its coverage is kept, and each frame paints the
// colour through it (an opaque one as paintOpaque does), which gives the
// pixels of drawing the shape.
void SolidShape(cairo_t* cr, GlowCache& cache, Rgba colour, Rect bounds, const std::function<void(cairo_t*)>& shape,
                const std::string& key);
// The same with the glow of the shape in `glow`, blurred by `blur`, under it.
void SolidGlow(cairo_t* cr, GlowCache& cache, Rgba glow, double blur, Rect bounds, Rgba colour,
               const std::function<void(cairo_t*)>& shape, const std::string& key);
// The glow of a shape in an opaque colour that moves from frame to frame
// (a position, a level): as Glow draws it, with the shape rasterized once,
// its coverage both the glow's shape and what the colour is blended in
// through (as paintOpaque does), where the glow has the shape's resolution.
void OpaqueGlow(cairo_t* cr, GlowCache& cache, Rgba glow, double blur, Rect bounds, Rgba colour,
                const std::function<void(cairo_t*)>& shape);
// A rounded rectangle filled or stroked (as fillRounded and strokeRounded
// do) that is the same from frame to frame: its coverage is kept, by its
// geometry, as SolidShape keeps it.
void fillRounded(cairo_t* cr, GlowCache& cache, Rect r, double radius, Rgba c);
void strokeRounded(cairo_t* cr, GlowCache& cache, Rect r, double radius, double width, Rgba c);

}  // namespace qrvl::ui
