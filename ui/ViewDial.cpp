// The comparison dial: spectral petals, rings, the position knob, time,
// play/pause glyph, level meters with peak hold, skip buttons and caption.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>
#include <numbers>

#include "ui/Glow.h"
#include "ui/Layout.h"
#include "ui/PetalFill.h"
#include "ui/QRVLPremView.h"
#include "ui/Symbols.h"

namespace qrvl {

using namespace ui;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kSqrt2 = std::numbers::sqrt2;

Point onCircle(Point c, double r, double a) { return {c.x + r * std::cos(a), c.y + r * std::sin(a)}; }

void annulus(cairo_t* cr, Point c, double outer, double inner) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, c.x, c.y, outer, 0, 2 * kPi);
    cairo_new_sub_path(cr);
    cairo_arc_negative(cr, c.x, c.y, inner, 2 * kPi, 0);
}

void circle(cairo_t* cr, Point c, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, c.x, c.y, r, 0, 2 * kPi);
}

Rect around(Point c, double r) { return {c.x - r, c.y - r, 2 * r, 2 * r}; }

}  // namespace

void QRVLPremView::drawPetals(cairo_t* cr, Point c, int side, std::uint32_t col) {
    RefClient& rc = *_c;
    const int which = side == 0 ? 0 : side == 1 ? 2 : 3;
    float spectrum[RefClient::kBands];
    for (int j = 0; j < RefClient::kBands; ++j) spectrum[j] = rc.ana[which].band[j].load(std::memory_order_relaxed);

    dependsOnTime(kDial);  // the petals sway with the clock
    // The petals are thinner than a pixel: flattened once (as cairo flattens
    // them, without building cairo's path where that gives the same
    // numbers), rasterized once into a coverage mask that all three fills
    // paint through, and once more for the wide halo at a lower resolution;
    // the narrow halo's shape is the coverage scaled, where it has the same
    // resolution. The fills go through our own rasterizer, which gives
    // cairo's bytes faster.
    double sumM = 0;
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_set_tolerance(cr, 0.25);
    cairo_path_t* path = nullptr;
    cairo_path_t flat {CAIRO_STATUS_SUCCESS, nullptr, 0};
    int count = flattenPetals(cr, c, spectrum, _v2Lvl, now(), sumM, petalPath_);
    if (count >= 0) {
        flat.data = petalPath_.data();
        flat.num_data = static_cast<int>(petalPath_.size());
    } else {
        count = appendPetals(cr, c, spectrum, _v2Lvl, now(), sumM);
        path = cairo_copy_path_flat(cr);
        cairo_new_path(cr);
    }
    cairo_restore(cr);
    const cairo_path_t* petals = path ? path : &flat;
    GlowCache& cache = *kit_->glows;
    const Rect bounds = around(c, 102);
    // The widest glow (blur 14) reaches farthest.
    if (count == 0 || !cache.visible(cr, 14, bounds)) {
        if (count > 0) cache.skipMasks(3);
        if (path) cairo_path_destroy(path);
        return;
    }
    const double whiteA = (sumM / count) * 0.5 + 0.45;
    auto fill = [&](double alpha) {
        return [&, alpha](cairo_t* g) {
            if (fillPetalPath(g, petals, alpha)) return;
            cairo_new_path(g);
            cairo_append_path(g, petals);
            cairo_set_source_rgba(g, 0, 0, 0, alpha);
            cairo_fill(g);
        };
    };
    paintGlow(cr, cache.mask(cr, 14, bounds, fill(0.35), {}), hex(col, 0.8));
    GlowMask cover = cache.mask(cr, 0, bounds, fill(1), {});
    cairo_surface_reference(cover.surface);
    paintGlow(cr, cover, hex(col, 0.35));
    // The white fill twice, each over the same halo.
    const GlowMask& halo = cache.maskScaled(cr, 7, bounds, fill(whiteA), cover, whiteA);
    for (int n = 0; n < 2; ++n) {
        paintGlow(cr, halo, hex(col, 1));
        paintGlow(cr, cover, white(whiteA));
    }
    cairo_surface_destroy(cover.surface);
    if (path) cairo_path_destroy(path);
}

void QRVLPremView::drawCircleV2(cairo_t* cr, double frac, double pos, double dur, int side, bool blind) {
    RefClient& rc = *_c;
    Text& t = kit_->text;
    const Point c = _dialC;
    const std::uint32_t col = blind ? kSideA : sideColour(side);
    // The sound's level and spectrum come from the side heard, which the
    // blind test does not show.
    const int heard = heardSide(side);
    const double level = heard == 0 ? rc.aPeak.load() : heard > 0 ? rc.refLevel.load() : 0.0;
    const bool playing = side == 0 ? rc.aPlaying.load() : rc.refPlaying.load();
    const double aDur = rc.aDur.load();
    const bool controls = !blind && (side != 0 || aDur > 0);
    const bool perChannel = heard == 0 && (blind || !(aDur > 0));

    const double target = dialLevelTarget(level);
    _v2Lvl = smoothLevel(_v2Lvl, target);
    // Within a billionth the level is there: the smoothing would otherwise
    // creep on for minutes and a view at rest would never settle.
    if (std::fabs(_v2Lvl - target) < 1e-9) _v2Lvl = target;
    if (_v2Lvl > 0.02 && heard >= 0) drawPetals(cr, c, heard, col);

    // Ring: the dark annulus with its faint radial shading and highlight.
    // Its coverage is kept, and the shade and the layers are painted
    // through it: the pixels of painting them through the annulus as the
    // clip, without making the clip each frame.
    GlowCache& cache = *kit_->glows;
    const bool kept = GlowCache::keepsLayers(cr);
    const GlowMask* ring = nullptr;
    cairo_save(cr);
    if (kept) {
        ring = &cache.mask(cr, 0, around(c, 78), [&](cairo_t* g) {
            annulus(g, c, 78, 54);
            cairo_set_fill_rule(g, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_set_source_rgba(g, 0, 0, 0, 1);
            cairo_fill(g);
        }, "dial|ring|cover");
        paintGlow(cr, *ring, {0.02, 0.02, 0.03, 0.55});
    } else {
        annulus(cr, c, 78, 54);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
        cairo_set_source_rgba(cr, 0.02, 0.02, 0.03, 0.55);
        cairo_paint(cr);
    }
    // The ring's gradients never change: evaluated once per size. (Not the
    // disc's: through the disc's own outline, cairo composites an image by
    // another route than a gradient, a level off at its edge.)
    auto radial = [](Point from, double r, std::vector<std::pair<double, double>> stops) {
        return [from, r, stops](cairo_t* lc) {
            cairo_pattern_t* p = cairo_pattern_create_radial(from.x, from.y, 0, from.x, from.y, r);
            for (auto [at, alpha] : stops) cairo_pattern_add_color_stop_rgba(p, at, 1, 1, 1, alpha);
            cairo_set_source(lc, p);
            cairo_paint(lc);
            cairo_pattern_destroy(p);
        };
    };
    cache.paintLayer(cr, around(c, 78), radial(c, 78 * kSqrt2, {{0.69, 0.035}, {0.78, 0.01}, {0.9, 0.02}, {1.0, 0.07}}),
                     "dial|ring|shade", ring);
    cache.paintLayer(cr, around(c, 78), radial({c.x - 26, c.y - 46}, 100, {{0, 0.045}, {1, 0}}), "dial|ring|light",
                     ring);
    cairo_restore(cr);

    // Rim, with a soft white glow, the groove and the track: shapes that
    // never change, painted through their kept coverage.
    auto ringStroke = [&](double r, double width) {
        return [&, r, width](cairo_t* g) {
            circle(g, c, r);
            cairo_set_line_width(g, width);
            cairo_stroke(g);
        };
    };
    SolidGlow(cr, cache, white(0.18), 4, around(c, 79), white(0.3), ringStroke(77.5, 1.5), "dial|rim");
    SolidShape(cr, cache, white(0.03), around(c, 77), ringStroke(75, 4), "dial|groove");

    // Track and progress.
    SolidShape(cr, cache, white(0.12), around(c, 68), ringStroke(66, 2.5), "dial|track");
    if (frac > 0.004) {
        OpaqueGlow(cr, *kit_->glows, white(0.9), 7, around(c, 68), white(1), [&](cairo_t* gc) {
            cairo_new_path(gc);
            cairo_arc(gc, c.x, c.y, 66, -kPi / 2, std::min(frac, 1.0) * 2 * kPi - kPi / 2);
            cairo_set_line_width(gc, 2.5);
            cairo_set_line_cap(gc, CAIRO_LINE_CAP_ROUND);
            cairo_stroke(gc);
            cairo_set_line_cap(gc, CAIRO_LINE_CAP_BUTT);
        });
    }
    if (dur > 0 && pos >= 0 && !blind) {
        const Point k = onCircle(c, 66, 2 * kPi * frac - kPi / 2);
        const double kr = _drag == 10 ? 7 : 5.5;
        OpaqueGlow(cr, *kit_->glows, white(0.9), 9, around(k, kr), white(1), [&](cairo_t* gc) {
            circle(gc, k, kr);
            cairo_fill(gc);
        });
    }

    // Inner disc: dark radial body, a glow of the side colour rising from
    // below, and the glowing outline. The body and its glow never change
    // for a colour: each is composited from a kept layer.
    char key[64];
    auto body = [&](cairo_t* dc) {
        cairo_pattern_t* g = cairo_pattern_create_radial(c.x, c.y - 10.8, 0, c.x, c.y, 54 * kSqrt2);
        cairo_pattern_add_color_stop_rgb(g, 0, 17 / 255.0, 19 / 255.0, 24 / 255.0);
        cairo_pattern_add_color_stop_rgb(g, 1, 5 / 255.0, 5 / 255.0, 7 / 255.0);
        circle(dc, c, 54);
        cairo_set_source(dc, g);
        cairo_fill(dc);
        cairo_pattern_destroy(g);
    };
    auto rising = [&](cairo_t* dc) {
        circle(dc, c, 54);
        cairo_clip(dc);
        const Rgba sc = hex(col);
        cairo_pattern_t* g = cairo_pattern_create_radial(c.x, c.y + 60.48, 0, c.x, c.y + 60.48, 62.64);
        cairo_pattern_add_color_stop_rgba(g, 0, sc.r, sc.g, sc.b, 0.5);
        cairo_pattern_add_color_stop_rgba(g, 1, sc.r, sc.g, sc.b, 0);
        cairo_set_source(dc, g);
        cairo_paint(dc);
        cairo_pattern_destroy(g);
    };
    std::snprintf(key, sizeof key, "dial|body|%a|%a", c.x, c.y);
    cache.keptOver(cr, around(c, 55), key, body);
    std::snprintf(key, sizeof key, "dial|rising|%06x|%a|%a", col, c.x, c.y);
    cache.keptOver(cr, around(c, 55), key, rising);
    std::snprintf(key, sizeof key, "dial|disc|%06x", col);
    SolidGlow(cr, cache, hex(col, 0.8), 10, around(c, 56), hex(col, 0.85), ringStroke(54, 1.5), key);

    // Time.
    const std::string time = blind || pos < 0 ? timeText(-1) : timeText(pos);
    const Attr ta {mono(dialTimeSize(time), Weight::Semibold), white(0.97), -0.3};
    t.draw(cr, time, c.x - t.width(time, ta) / 2, c.y - 30 - t.height(time, ta) / 2, ta);

    // Play/pause glyph; the button is live only with the controls.
    _ppRect = controls ? Rect {c.x - 17, c.y - 14, 34, 34} : Rect {};
    std::snprintf(key, sizeof key, "dial|%s|%06x", playing ? "pause" : "play", col);
    SolidGlow(cr, *kit_->glows, hex(col, 0.9), 10, around({c.x, c.y + 3}, 11), white(1), [&](cairo_t* gc) {
        if (playing) {
            roundedRect(gc, {c.x - 7.5, c.y - 6, 5.5, 18}, 1.5);
            roundedRect(gc, {c.x + 2, c.y - 6, 5.5, 18}, 1.5);
        } else {
            cairo_move_to(gc, c.x - 5.5, c.y - 7);
            cairo_line_to(gc, c.x + 10, c.y + 3);
            cairo_line_to(gc, c.x - 5.5, c.y + 13);
            cairo_close_path(gc);
        }
        cairo_fill(gc);
    }, key);

    // Level meters with peak hold.
    const double now = this->now();
    for (int ch = 0; ch < 2; ++ch) {
        const double mx = ch == 0 ? c.x - 29 : c.x + 29;
        double db;
        if (perChannel)
            db = rc.dawMeter[ch].load();
        else
            db = level > 0.00001 ? 20 * std::log10(level) : -200;
        if (ch == 0 && side != _v2HoldSide) {
            _v2HoldSide = side;
            _v2HoldAt = now;
        }
        float& hold = _v2Hold[ch];
        if (now - _v2HoldAt < 0.3) {
            hold = -90;
            dependsOnTime(kDial);  // the hold comes back 0.3 s after the change
        } else if (hold > db) {
            hold = static_cast<float>(std::max(hold - 0.6, db));
            // Once it reads "–∞" it would read so all the way down: it goes
            // there at once, so that a silent meter settles and the view at
            // rest is not drawn again for seconds.
            if (hold <= kHoldNone) hold = static_cast<float>(db);
        } else {
            hold = static_cast<float>(db);
        }

        fillRounded(cr, *kit_->glows, {mx - 2, c.y - 12, 4, 22}, 2, hex(col, 0.18));
        const double f = blind ? 0 : std::clamp((db + 48) / 48, 0.0, 1.0);
        if (f > 0.02) {
            const Rect bar {mx - 2, c.y + 10 - 22 * f, 4, 22 * f};
            OpaqueGlow(cr, *kit_->glows, hex(col, 0.9), 6, bar, hex(col), [&](cairo_t* gc) {
                roundedRect(gc, bar, 2);
                cairo_fill(gc);
            });
        }
        if (!blind) {
            t.drawCentred(cr, ch == 0 ? "L" : "R", mx, c.y + 12, {sys(8, Weight::Semibold), white(1), 0});
            t.drawCentred(cr, holdText(hold), mx, c.y + 22,
                          {mono(7.5, Weight::Medium), holdClips(hold) ? pal::clip : white(0.85), 0});
        }
    }

    // Previous / next.
    const double y0 = c.y + 116;
    for (int b = 0; b < 2; ++b) {
        const double d = b == 0 ? -1 : 1;
        const double x0 = c.x + 17 * d;
        const Rect r {x0 - 13, y0 - 11, 26, 22};
        _skipRect[b] = controls ? r : Rect {};
        fillRounded(cr, *kit_->glows, r, 7, pal::tileFill);
        setSource(cr, white(controls ? 0.9 : 0.28));
        cairo_move_to(cr, x0 - 4.2 * d, y0 - 4.6);
        cairo_line_to(cr, x0 + 2.6 * d, y0);
        cairo_line_to(cr, x0 - 4.2 * d, y0 + 4.6);
        cairo_close_path(cr);
        roundedRect(cr, {x0 + 3.6 * d - 0.9, y0 - 4.6, 1.8, 9.2}, 0.9);
        cairo_fill(cr);
    }

    // Caption with a soft glow.
    std::string caption;
    if (blind) {
        caption = rc.abxOn.load() ? "ABX test" : "Blind test";
    } else {
        const int src = side == 0 ? 2 : side - 1;
        caption = rc.slotTitleAt(src);
        if (caption.empty()) {
            if (side == 0) {
                caption = "Your mix";
            } else {
                caption = rc.slotNameAt(src);
                if (caption.empty()) caption = "Reference";
            }
        }
    }
    const Rect cap {12, c.y + 135, 206, 15};
    Glow(cr, *kit_->glows, white(0.3), 6, cap.inset(0, -3), [&](cairo_t* gc) {
        t.drawLine(gc, caption, cap, sys(11.5, Weight::Medium), white(0.92), true);
    }, "dial|caption|" + caption);
}

}  // namespace qrvl
