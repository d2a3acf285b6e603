#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <glib.h>

#include "ui/Glow.h"
#include "ui/Kit.h"
#include "ui/Symbols.h"

using namespace qrvl::ui;

namespace {

// A scratch surface to draw on at a given scale.
struct Canvas {
    cairo_surface_t* s;
    cairo_t* cr;
    Canvas(int w, int h, double scale = 1) {
        s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cr = cairo_create(s);
        cairo_scale(cr, scale, scale);
    }
    ~Canvas() {
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    int inked() {
        cairo_surface_flush(s);
        const unsigned char* d = cairo_image_surface_get_data(s);
        int n = 0, stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < cairo_image_surface_get_height(s); ++y)
            for (int x = 0; x < cairo_image_surface_get_width(s); ++x) n += d[y * stride + 4 * x + 3] != 0;
        return n;
    }
};

const Attr kLabel {sys(10), white(1), 0.1};

// Rows of two 500 by 600 images that differ.
long rowsDiffering(cairo_surface_t* want, cairo_surface_t* got) {
    cairo_surface_flush(want);
    cairo_surface_flush(got);
    const int stride = cairo_image_surface_get_stride(want);
    long differ = 0;
    for (int y = 0; y < 600; ++y)
        differ += std::memcmp(cairo_image_surface_get_data(want) + y * stride,
                              cairo_image_surface_get_data(got) + y * stride, 4 * 500) != 0;
    return differ;
}

}  // namespace

TEST(Text, MiddleEllipsisKeepsBeginningAndEnd) {
    Text t;
    const std::string name = "Spotify Premium Desktop Edition \u00b7 Midnight City (Extended Mix)";
    const double box = 98;
    std::string s = t.middleEllipsis(name, box, kLabel);
    ASSERT_NE(s, name);
    EXPECT_LE(t.width(s, kLabel), box);
    const size_t dots = s.find("\u2026");
    ASSERT_NE(dots, std::string::npos);
    EXPECT_GT(dots, 0u);
    EXPECT_EQ(name.compare(0, dots, s, 0, dots), 0) << s;  // beginning kept
    const std::string tail = s.substr(dots + 3);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(name.compare(name.size() - tail.size(), tail.size(), tail), 0) << s;  // end kept
    // The longest such text: one more character would not fit.
    EXPECT_GT(t.width(name.substr(0, dots + 1) + "\u2026" + tail, kLabel), box);

    EXPECT_EQ(t.middleEllipsis("A \u00b7 Your mix", box, kLabel), "A \u00b7 Your mix");
    // Never splits a character.
    std::string ut = t.middleEllipsis("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 30, kLabel);
    EXPECT_EQ(g_utf8_validate(ut.c_str(), -1, nullptr), TRUE) << ut;
}

TEST(Text, DigitsOfEqualWidthInTheNumberFont) {
    Text t;
    const Attr num {mono(9.5, Weight::Semibold), white(1), 0.3};
    EXPECT_NEAR(t.width("1111", num), t.width("8888", num), 0.01);
    EXPECT_NEAR(t.width("-11.1 LUFS", num), t.width("-88.8 LUFS", num), 0.01);
    // Kerning adds space: the title with its 3 units per character is wider.
    EXPECT_GT(t.width("TESSAWAY", {sys(10.5), white(1), 3}), t.width("TESSAWAY", {sys(10.5), white(1), 0}) + 20);
}

TEST(Text, AFaceThatIsMissingStillDrawsEveryText) {
    const std::string before = fontFamily();
    EXPECT_FALSE(before.empty());
    setFontFamily("Qrvl Face That Is Not Installed");
    {
        Text t;
        Canvas c(200, 40);
        t.draw(c.cr, "PLUGIN CONNECTED \u2013:\u2013\u2013 \u25bc \u27f2", 2, 2, kLabel);
        EXPECT_GT(c.inked(), 150);
        EXPECT_GT(t.width("PLUGIN CONNECTED", kLabel), 50);
    }
    setFontFamily(before);
}

// Texts that change every frame (a falling hold, a loudness figure) keep
// their layouts while they may come back, but a clock that runs for hours
// must not make the cache grow without end.
TEST(Text, LayoutsAreKeptForAWhileAndTheirNumberIsBounded) {
    Text t;
    Canvas c(120, 30);
    const Attr num {mono(7.5, Weight::Medium), white(0.85), 0};
    t.begin(c.cr);
    t.draw(c.cr, "-14.8", 2, 2, num);
    const size_t one = t.cachedLayouts();
    for (int frame = 0; frame < 100; ++frame) {
        t.begin(c.cr);
        t.draw(c.cr, "-" + std::to_string(frame % 7) + ".5", 2, 2, num);
    }
    // Five seconds later the first text is still there: drawing it again
    // finds it.
    EXPECT_EQ(t.cachedLayouts(), one + 7);
    t.draw(c.cr, "-14.8", 2, 2, num);
    EXPECT_EQ(t.cachedLayouts(), one + 7);
    // Minutes of a new text every frame, as a clock makes them.
    for (int frame = 0; frame < 3000; ++frame) {
        t.begin(c.cr);
        t.draw(c.cr, std::to_string(frame), 2, 2, num);
        ASSERT_LE(t.cachedLayouts(), 801u) << frame;
    }
    EXPECT_GE(t.cachedLayouts(), 700u);
}

// Texts are drawn from the glyphs pango lays them out with, by cairo
// directly: the check compares the view's kinds of text drawn both ways,
// pixel for pixel, and finds them the same with this pango and cairo.
TEST(Text, GlyphsDrawnDirectlyGiveThePixelsOfPango) { EXPECT_TRUE(Text::glyphsAgree()); }

TEST(Text, ThePickedFaceIsInstalledSansSerif) {
    const std::string f = fontFamily();
    EXPECT_TRUE(familyInstalled(f) || f == "sans-serif") << f;
    EXPECT_FALSE(familyInstalled("Qrvl Face That Is Not Installed"));
}

TEST(Symbols, CacheKeysPerNameAndColour) {
    EXPECT_EQ(SymbolCache::key("music.note", white(0.6)), "music.note|1.000|1.000|1.000|0.600");
    SymbolCache cache;
    Canvas c(60, 60);
    EXPECT_TRUE(cache.draw(c.cr, "music.note", {10, 10, 22, 20}, white(0.6)));
    EXPECT_TRUE(cache.draw(c.cr, "music.note", {30, 30, 22, 20}, white(0.6)));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.draw(c.cr, "music.note", {10, 10, 22, 20}, white(0.97)));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.has("music.note|1.000|1.000|1.000|0.970"));
    EXPECT_GT(c.inked(), 40);
}

TEST(Symbols, AnUnknownNameDrawsNothingAndCachesNothing) {
    SymbolCache cache;
    Canvas c(40, 40);
    EXPECT_FALSE(cache.draw(c.cr, "waveform.path.ecg", {0, 0, 40, 40}, white(1)));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(c.inked(), 0);
}

TEST(Symbols, EveryNameTheViewUsesHasAnIconThatFitsItsBox) {
    for (const char* n : {"slider.vertical.3", "music.note", "music.note.list", "questionmark",
                          "arrow.triangle.2.circlepath", "equal.circle", "eye.slash", "repeat",
                          "square.and.arrow.down"}) {
        SymbolCache cache;
        Canvas c(80, 80);
        // Fitted and centred in a 22 x 20 box at (29, 30).
        ASSERT_TRUE(cache.draw(c.cr, n, {29, 30, 22, 20}, white(1))) << n;
        cairo_surface_flush(c.s);
        const unsigned char* d = cairo_image_surface_get_data(c.s);
        const int stride = cairo_image_surface_get_stride(c.s);
        int inside = 0, outside = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                if (!d[y * stride + 4 * x + 3]) continue;
                (x >= 28 && x <= 51 && y >= 29 && y <= 50 ? inside : outside)++;
            }
        EXPECT_GT(inside, 30) << n;
        EXPECT_EQ(outside, 0) << n;
    }
}

TEST(Tile, SymbolAndLabelBelowTheTop) {
    const Rect tile {252, 104, 326.0 / 3, 82};
    EXPECT_EQ(tileSymbolRect(tile).y - tile.y, 21);
    EXPECT_EQ(tileLabelRect(tile).y - tile.y, 50);
    EXPECT_NEAR(tileSymbolRect(tile).x, 252 + 326.0 / 6 - 11, 1e-9);
    EXPECT_EQ(tileLabelRect(tile).w, 326.0 / 3 - 10);
    // The content block is 62 high and sits on whole units.
    EXPECT_EQ(tileSymbolRect({0, 0, 100, 70}).y, 4 + 11);
}

TEST(Blur, ThreeBoxesMatchTheGaussian) {
    for (double sigma : {1.0, 2.0, 3.5, 5.0, 7.0, 14.0}) {
        auto b = boxesForGauss(sigma);
        double var = 0;
        for (int w : b) {
            EXPECT_EQ(w % 2, 1);
            var += (w * w - 1) / 12.0;
        }
        EXPECT_NEAR(std::sqrt(var), sigma, 0.35) << sigma;
    }
}

TEST(Blur, SpreadsADotEvenlyAndKeepsItsWeight) {
    const int n = 61, stride = 64;
    std::vector<unsigned char> img(stride * n, 0);
    for (int y = 28; y <= 32; ++y)
        for (int x = 28; x <= 32; ++x) img[y * stride + x] = 255;
    const long before = std::accumulate(img.begin(), img.end(), 0L);
    boxBlurA8(img.data(), n, n, stride, 4);
    const long after = std::accumulate(img.begin(), img.end(), 0L);
    EXPECT_NEAR(static_cast<double>(after), before, before * 0.06);
    EXPECT_LT(img[30 * stride + 30], 255);
    EXPECT_GT(img[30 * stride + 30], 40);
    EXPECT_EQ(img[30 * stride + 20], img[30 * stride + 40]);  // symmetric
    EXPECT_NEAR(img[20 * stride + 30], img[30 * stride + 20], 1);  // same both ways
    EXPECT_GT(img[30 * stride + 22], 0);                      // reaches 2 sigma out
    EXPECT_EQ(img[30 * stride + 5], 0);                       // but not far beyond
}

// The blur's bytes are its definition's: three box passes along the rows,
// then three down the columns, each the running sum of the box (pixels
// outside count as 0) times the rounded fixed-point 1 / width, rounded to
// nearest. Random images of odd sizes and strides, blurs small and wide;
// half of them empty but for a few islands, as a glow's mask is, with
// empty stretches longer than the boxes between them.
TEST(Blur, EveryPassIsTheRoundedBoxAverage) {
    auto pass = [](std::vector<int>& v, int n, int step, int count, int lineStep, int r) {
        const int width = 2 * r + 1;
        const unsigned scale = ((1u << 16) + width / 2) / width;
        std::vector<int> line(n);
        for (int l = 0; l < count; ++l) {
            for (int i = 0; i < n; ++i) line[i] = v[l * lineStep + i * step];
            for (int i = 0; i < n; ++i) {
                unsigned sum = 0;
                for (int k = i - r; k <= i + r; ++k)
                    if (k >= 0 && k < n) sum += static_cast<unsigned>(line[k]);
                v[l * lineStep + i * step] = static_cast<int>(std::min(255u, (sum * scale + 32768) >> 16));
            }
        }
    };
    // Both widths of the column passes, where the processor has the wide one.
    for (bool wide : {false, true}) {
        if (!useWideBlur(wide)) continue;
        unsigned seed = 7;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
        for (double sigma : {0.8, 1.5, 3.5, 6.0, 9.0, 13.5}) {
            for (int k = 0; k < 6; ++k) {
                const bool islands = k >= 3;
                const int w = (islands ? 40 : 5) + static_cast<int>(next() % 90);
                const int h = (islands ? 40 : 3) + static_cast<int>(next() % 70);
                const int stride = w + static_cast<int>(next() % 9);
                std::vector<unsigned char> img(static_cast<size_t>(stride) * h, 0);
                if (islands) {
                    for (int n = 0; n < 3; ++n) {
                        const int x0 = static_cast<int>(next() % w), y0 = static_cast<int>(next() % h);
                        const int x1 = std::min(w, x0 + 1 + static_cast<int>(next() % 12));
                        const int y1 = std::min(h, y0 + 1 + static_cast<int>(next() % 12));
                        for (int y = y0; y < y1; ++y)
                            for (int x = x0; x < x1; ++x)
                                img[y * stride + x] = static_cast<unsigned char>(next() % 256);
                    }
                } else {
                    for (auto& b : img) b = next() % 3 == 0 ? 0 : static_cast<unsigned char>(next() % 256);
                }
                std::vector<int> want(static_cast<size_t>(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) want[y * w + x] = img[y * stride + x];
                for (int b : boxesForGauss(sigma))
                    if ((b - 1) / 2 > 0) pass(want, w, 1, h, w, (b - 1) / 2);
                for (int b : boxesForGauss(sigma))
                    if ((b - 1) / 2 > 0) pass(want, h, w, w, 1, (b - 1) / 2);
                boxBlurA8(img.data(), w, h, stride, sigma);
                long differ = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) differ += img[y * stride + x] != want[y * w + x];
                EXPECT_EQ(differ, 0) << "sigma " << sigma << ", " << w << "x" << h << (wide ? ", wide" : "");
            }
        }
    }
    useWideBlur(true);
}

TEST(Blur, AnEnlargedMaskIsTheBilinearSumRoundedOnce) {
    unsigned seed = 11;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    // Sizes under, at and over the sixteen pixels done at once, and edges.
    const int sizes[][2] = {{1, 1}, {3, 2}, {4, 5}, {5, 3}, {17, 9}, {37, 11}, {64, 7}};
    // Every other image empty at its edges and in every third row, as a
    // glow's mask is.
    for (int f : {2, 3, 4}) {
        for (int n = 0; n < 2 * static_cast<int>(std::size(sizes)); ++n) {
            const int sw = sizes[n / 2][0], sh = sizes[n / 2][1];
            const bool edged = n % 2 == 1;
            cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_A8, sw, sh);
            const int ss = cairo_image_surface_get_stride(src);
            unsigned char* sd = cairo_image_surface_get_data(src);
            for (int i = 0; i < ss * sh; ++i) sd[i] = next() % 4 == 0 ? 255 : static_cast<unsigned char>(next() % 256);
            if (edged)
                for (int y = 0; y < sh; ++y)
                    for (int x = 0; x < sw; ++x)
                        if (x < 2 || x >= sw - 3 || y % 3 == 0) sd[y * ss + x] = 0;
            cairo_surface_mark_dirty(src);
            cairo_surface_t* up = upsampleA8(src, f);
            ASSERT_EQ(cairo_image_surface_get_width(up), sw * f);
            ASSERT_EQ(cairo_image_surface_get_height(up), sh * f);
            const unsigned char* ud = cairo_image_surface_get_data(up);
            const int us = cairo_image_surface_get_stride(up);
            auto sample = [&](double u, int n, int& a, int& b) {
                const int lo = static_cast<int>(std::floor(u));
                a = std::clamp(lo, 0, n - 1), b = std::clamp(lo + 1, 0, n - 1);
                return static_cast<int>(std::lround((u - lo) * 256));
            };
            long differ = 0;
            for (int y = 0; y < sh * f; ++y) {
                int y0, y1;
                const int wy = sample((y + 0.5) / f - 0.5, sh, y0, y1);
                for (int x = 0; x < sw * f; ++x) {
                    int x0, x1;
                    const int wx = sample((x + 0.5) / f - 0.5, sw, x0, x1);
                    const long sum = static_cast<long>(sd[y0 * ss + x0]) * (256 - wx) * (256 - wy) +
                                     static_cast<long>(sd[y0 * ss + x1]) * wx * (256 - wy) +
                                     static_cast<long>(sd[y1 * ss + x0]) * (256 - wx) * wy +
                                     static_cast<long>(sd[y1 * ss + x1]) * wx * wy;
                    differ += ud[y * us + x] != (sum + 32768) >> 16;
                }
            }
            EXPECT_EQ(differ, 0) << "factor " << f << ", " << sw << "x" << sh << (edged ? ", empty edges" : "");
            cairo_surface_destroy(up);
            cairo_surface_destroy(src);
        }
    }
}

TEST(Glow, StaticShapesAreBlurredOnceAndMovingOnesEveryFrame) {
    GlowCache cache;
    Canvas c(200, 120, 2);
    int drawn = 0;
    auto ring = [&](cairo_t* g) {
        ++drawn;
        cairo_arc(g, 50, 30, 20, 0, 6.3);
        cairo_set_line_width(g, 1.5);
        cairo_set_source_rgba(g, 1, 1, 1, 1);
        cairo_stroke(g);
    };
    for (int frame = 0; frame < 3; ++frame) {
        Glow(c.cr, cache, white(0.5), 4, {28, 8, 44, 44}, ring, "ring");
        Glow(c.cr, cache, white(0.5), 4, {28, 8, 44, 44}, ring);
        cache.endFrame();
    }
    // Cached: one mask pass, then only the shape; uncached: mask + shape each frame.
    EXPECT_EQ(drawn, (1 + 3) + 3 * 2);
    EXPECT_EQ(cache.size(), 1u);
    // The glow reaches beyond the stroke: light at 4 units outside the ring.
    cairo_surface_flush(c.s);
    const unsigned char* d = cairo_image_surface_get_data(c.s);
    const int stride = cairo_image_surface_get_stride(c.s);
    EXPECT_GT(d[(30 * 2) * stride + 4 * ((50 + 24) * 2) + 3], 10);
    EXPECT_EQ(d[(30 * 2) * stride + 4 * ((50 + 40) * 2) + 3], 0);
    // A shape not drawn for a second is let go.
    for (int i = 0; i < 25; ++i) cache.endFrame();
    EXPECT_EQ(cache.size(), 0u);
}

// A mask painted in a colour gives cairo_mask's bytes, whoever paints it:
// random masks (empty and full runs among any bytes) at random places, partly
// outside the clip box and the image, in translucent and opaque colours,
// over a background of every alpha, in both formats of the frame. So does a
// kept gradient layer painted through a mask (which reaches past the layer).
TEST(Glow, AGlowPaintsAsCairoMaskDoes) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "the glows are painted by cairo on this processor";
    EXPECT_TRUE(glowBlendAgrees());
    unsigned seed = 3;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (cairo_format_t format : {CAIRO_FORMAT_ARGB32, CAIRO_FORMAT_RGB24}) {
        for (int round = 0; round < 12; ++round) {
            const int w = 1 + static_cast<int>(next() % 70), h = 1 + static_cast<int>(next() % 40);
            cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
            unsigned char* md = cairo_image_surface_get_data(mask);
            const int ms = cairo_image_surface_get_stride(mask);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const unsigned r = next() % 10;
                    md[y * ms + x] = static_cast<unsigned char>(r < 4 ? 0 : r < 6 ? 255 : next() % 256);
                }
            cairo_surface_mark_dirty(mask);
            const GlowMask m {mask, static_cast<int>(next() % 100) - 20, static_cast<int>(next() % 70) - 15, 1};
            const Rgba colour {(next() % 256) / 255.0, (next() % 256) / 255.0, (next() % 256) / 255.0,
                               round % 3 == 0 ? 1.0 : (next() % 1000) / 1000.0};
            cairo_surface_t* out[2];
            for (int way = 0; way < 2; ++way) {
                out[way] = cairo_image_surface_create(format, 90, 60);
                unsigned char* d = cairo_image_surface_get_data(out[way]);
                unsigned fill = 9;
                for (int i = 0; i < cairo_image_surface_get_stride(out[way]) * 60; i += 4) {
                    fill = fill * 1103515245u + 12345u;
                    const unsigned a = fill >> 24, v = (fill >> 8) & 0xffffff;
                    // Premultiplied: no channel above the alpha.
                    const unsigned px = a << 24 | std::min(a, v >> 16 & 0xff) << 16 | std::min(a, v >> 8 & 0xff) << 8 |
                                        std::min(a, v & 0xff);
                    std::memcpy(d + i, &px, 4);
                }
                cairo_surface_mark_dirty(out[way]);
                cairo_t* cr = cairo_create(out[way]);
                cairo_rectangle(cr, 4, 3, 70, 50);
                cairo_clip(cr);
                // The layer: a gradient from the device's origin, 60 x 40.
                auto gradient = [&](cairo_t* g) {
                    cairo_pattern_t* p = cairo_pattern_create_radial(25, 20, 0, 30, 22, 35);
                    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 1, 0.6);
                    cairo_pattern_add_color_stop_rgba(p, 1, colour.r, colour.g, colour.b, 0.05 + 0.9 * colour.a);
                    cairo_set_source(g, p);
                    cairo_paint(g);
                    cairo_pattern_destroy(p);
                };
                const GlowMask under {mask, m.x + 7, m.y - 3, 1};
                if (way == 0) {
                    cairo_save(cr);
                    cairo_translate(cr, m.x, m.y);
                    setSource(cr, colour);
                    cairo_pattern_t* p = cairo_pattern_create_for_surface(mask);
                    cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
                    cairo_mask(cr, p);
                    cairo_pattern_destroy(p);
                    cairo_restore(cr);
                    cairo_surface_t* layer = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 40);
                    cairo_t* lc = cairo_create(layer);
                    cairo_set_operator(lc, CAIRO_OPERATOR_SOURCE);
                    gradient(lc);
                    cairo_destroy(lc);
                    cairo_set_source_surface(cr, layer, 0, 0);
                    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
                    cairo_mask_surface(cr, mask, under.x, under.y);
                    cairo_surface_destroy(layer);
                } else {
                    cairo_save(cr);
                    cairo_scale(cr, 1.5, 1.5);  // the glow is placed in device pixels
                    paintGlow(cr, m, colour);
                    cairo_restore(cr);
                    GlowCache cache;
                    cache.paintLayer(cr, {0, 0, 59, 39}, gradient, "layer", &under);
                }
                cairo_destroy(cr);
                cairo_surface_flush(out[way]);
            }
            const size_t n = static_cast<size_t>(cairo_image_surface_get_stride(out[0])) * 60;
            EXPECT_EQ(std::memcmp(cairo_image_surface_get_data(out[0]), cairo_image_surface_get_data(out[1]), n), 0)
                << "round " << round << (format == CAIRO_FORMAT_RGB24 ? ", RGB24" : "");
            for (cairo_surface_t* s : out) cairo_surface_destroy(s);
            cairo_surface_destroy(mask);
        }
    }
}

// A glow whose shape is an unblurred mask's shape at a lower alpha is made by
// scaling that mask instead of filling again: byte for byte what filling
// gives, for thin petal-like paths at many scales, offsets and alphas.
TEST(Glow, AMaskScaledFromTheCoverEqualsFillingAtThatAlpha) {
    long compared = 0;
    for (int seed = 0; seed < 24; ++seed) {
        const double scale = 0.6 + 0.05 * (seed % 23);
        cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 400, 400);
        cairo_t* cr = cairo_create(target);
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, 0.37 * seed, 12 + 0.61 * seed);  // letterboxed fits: fractional origins
        // Petals as the dial draws them: 200 slivers around a circle,
        // flattened at the dial's tolerance.
        cairo_set_tolerance(cr, 0.25);
        for (int i = 0; i < 200; ++i) {
            const double th = 0.0314 * i + 0.1 * seed, r0 = 79, R = r0 + 3 + (i * 7 + seed) % 19;
            auto at = [&](double r, double a) { return std::pair(115 + r * std::cos(a), 138 + r * std::sin(a)); };
            auto [x0, y0] = at(r0, th - 0.0029);
            auto [x1, y1] = at(r0 + 0.55 * (R - r0), th - 0.0026);
            auto [x2, y2] = at(R - 0.12 * (R - r0), th - 0.0004);
            auto [x3, y3] = at(R, th);
            cairo_move_to(cr, x0, y0);
            cairo_curve_to(cr, x1, y1, x2, y2, x3, y3);
            auto [x4, y4] = at(R - 0.12 * (R - r0), th + 0.0004);
            auto [x5, y5] = at(r0 + 0.55 * (R - r0), th + 0.0026);
            auto [x6, y6] = at(r0, th + 0.0029);
            cairo_curve_to(cr, x4, y4, x5, y5, x6, y6);
            cairo_close_path(cr);
        }
        cairo_path_t* path = cairo_copy_path_flat(cr);
        cairo_new_path(cr);
        const double alpha = 0.46 + 0.02 * seed;
        auto fill = [&](double a) {
            return [path, a](cairo_t* g) {
                cairo_append_path(g, path);
                cairo_set_source_rgba(g, 0, 0, 0, a);
                cairo_fill(g);
            };
        };
        const Rect bounds {13, 36, 204, 204};
        GlowCache filled, scaled;
        const GlowMask& want = filled.mask(cr, 7, bounds, fill(alpha), {});
        const GlowMask& cover = scaled.mask(cr, 0, bounds, fill(1), {});
        int refilled = 0;
        const GlowMask& got = scaled.maskScaled(cr, 7, bounds, [&](cairo_t*) { ++refilled; }, cover, alpha);
        EXPECT_EQ(refilled, 0);  // made from the cover, not filled
        ASSERT_TRUE(want.surface && got.surface);
        ASSERT_EQ(want.x, got.x);
        ASSERT_EQ(want.y, got.y);
        const int w = cairo_image_surface_get_width(want.surface), h = cairo_image_surface_get_height(want.surface);
        ASSERT_EQ(cairo_image_surface_get_width(got.surface), w);
        ASSERT_EQ(cairo_image_surface_get_height(got.surface), h);
        const int stride = cairo_image_surface_get_stride(want.surface);
        const unsigned char *a = cairo_image_surface_get_data(want.surface), *b = cairo_image_surface_get_data(got.surface);
        long differ = 0, lit = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                differ += a[y * stride + x] != b[y * stride + x];
                lit += a[y * stride + x] != 0;
            }
        EXPECT_EQ(differ, 0) << "scale " << scale << ", alpha " << alpha;
        EXPECT_GT(lit, 1000);
        compared += static_cast<long>(w) * h;
        cairo_path_destroy(path);
        cairo_destroy(cr);
        cairo_surface_destroy(target);
    }
    EXPECT_GT(compared, 24 * 40000);
}

// A gradient painted from its layer gives the pixels of the gradient painted
// itself, through the dial ring's clip, at many scales and origins; so does
// a layer, or a shade of one colour, painted through the ring's kept
// coverage instead of the clip.
TEST(Glow, AGradientLayerPaintsAsTheGradientDoes) {
    auto annulus = [](cairo_t* cr) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 115, 150, 78, 0, 2 * M_PI);
        cairo_new_sub_path(cr);
        cairo_arc_negative(cr, 115, 150, 54, 2 * M_PI, 0);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    };
    auto ring = [&](cairo_t* cr) {
        annulus(cr);
        cairo_clip(cr);
    };
    auto gradient = [](cairo_t* g) {
        cairo_pattern_t* p = cairo_pattern_create_radial(115, 150, 0, 115, 150, 78 * M_SQRT2);
        cairo_pattern_add_color_stop_rgba(p, 0.69, 1, 1, 1, 0.035);
        cairo_pattern_add_color_stop_rgba(p, 1.0, 1, 1, 1, 0.07);
        cairo_set_source(g, p);
        cairo_paint(g);
        cairo_pattern_destroy(p);
    };
    const Rect bounds {37, 72, 156, 156};
    GlowCache cache;
    for (int k = 0; k < 12; ++k) {
        const double scale = 0.6 + 0.17 * k, ox = 0.29 * k, oy = 0.53 * k;
        cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 600);
        cairo_surface_t* clipped = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 600);
        cairo_surface_t* masked = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 600);
        for (cairo_surface_t* s : {want, clipped, masked}) {
            cairo_t* cr = cairo_create(s);
            // Something under the ring, opaque or not.
            cairo_set_source_rgba(cr, 0.3, 0.1, 0.2, k % 2 ? 1.0 : 0.6);
            cairo_paint(cr);
            cairo_scale(cr, scale, scale);
            cairo_translate(cr, ox, oy);
            if (s == masked) {
                const GlowMask& cover = cache.mask(cr, 0, bounds, [&](cairo_t* g) {
                    annulus(g);
                    cairo_set_source_rgba(g, 0, 0, 0, 1);
                    cairo_fill(g);
                }, "ring|cover");
                paintGlow(cr, cover, {0.02, 0.02, 0.03, 0.55});
                cache.paintLayer(cr, bounds, gradient, "ring", &cover);
            } else {
                ring(cr);
                cairo_set_source_rgba(cr, 0.02, 0.02, 0.03, 0.55);
                cairo_paint(cr);
                if (s == want)
                    gradient(cr);
                else
                    cache.paintLayer(cr, bounds, gradient, "ring");
            }
            cairo_destroy(cr);
            cairo_surface_flush(s);
        }
        for (cairo_surface_t* got : {clipped, masked}) {
            EXPECT_EQ(rowsDiffering(want, got), 0) << "scale " << scale << (got == masked ? ", through the coverage" : ", through the clip");
        }
        cairo_surface_destroy(want);
        cairo_surface_destroy(clipped);
        cairo_surface_destroy(masked);
    }
    EXPECT_EQ(cache.size(), 24u);  // one layer and one coverage a scale
}

// The background of the cases below.
void paintUnder(cairo_t* cr, bool opaque) {
    cairo_pattern_t* under = cairo_pattern_create_linear(0, 0, 500, 600);
    cairo_pattern_add_color_stop_rgba(under, 0, 0.9, 0.2, 0.1, opaque ? 1.0 : 0.4);
    cairo_pattern_add_color_stop_rgba(under, 1, 0.1, 0.3, 0.8, opaque ? 1.0 : 0.7);
    cairo_set_source(cr, under);
    cairo_paint(cr);
    cairo_pattern_destroy(under);
}

// `want` with the background back outside the box (x, y, w, h).
void keepOnly(cairo_surface_t* want, bool opaque, int x, int y, int w, int h) {
    cairo_surface_t* bare = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 600);
    cairo_t* cr = cairo_create(bare);
    paintUnder(cr, opaque);
    cairo_destroy(cr);
    cairo_surface_flush(bare);
    cairo_surface_flush(want);
    const int stride = cairo_image_surface_get_stride(want);
    unsigned char* d = cairo_image_surface_get_data(want);
    const unsigned char* u = cairo_image_surface_get_data(bare);
    for (int py = 0; py < 600; ++py)
        for (int px = 0; px < 500; ++px)
            if (px < x || px >= x + w || py < y || py >= y + h)
                std::memcpy(d + py * stride + 4 * px, u + py * stride + 4 * px, 4);
    cairo_surface_mark_dirty(want);
    cairo_surface_destroy(bare);
}

// Case k of a comparison: `want` and `got` drawn on 500 by 600 images over
// the background of case k (opaque for odd k), scaled and placed, and
// every other case inside the box of a pass (for `got`, or for both); the
// rows that differ, `want` given the background back outside the box where
// only `got` was cut.
long drawnBothWays(int k, double scale, double ox, double oy, bool boxBoth, const std::function<void(cairo_t*)>& want,
                   const std::function<void(cairo_t*)>& got) {
    cairo_surface_t* made[2];
    for (int i = 0; i < 2; ++i) {
        made[i] = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 500, 600);
        cairo_t* cr = cairo_create(made[i]);
        paintUnder(cr, k % 2);
        if (k % 2 == 0 && (i == 1 || boxBoth)) {
            cairo_rectangle(cr, 60 + 7 * k, 90 + 3 * k, 300, 170);
            cairo_clip(cr);
        }
        cairo_scale(cr, scale, scale);
        cairo_translate(cr, ox, oy);
        (i == 0 ? want : got)(cr);
        cairo_destroy(cr);
        cairo_surface_flush(made[i]);
    }
    if (k % 2 == 0 && !boxBoth) keepOnly(made[0], false, 60 + 7 * k, 90 + 3 * k, 300, 170);
    const long differ = rowsDiffering(made[0], made[1]);
    cairo_surface_destroy(made[0]);
    cairo_surface_destroy(made[1]);
    return differ;
}

// A shape of one colour painted through its kept coverage gives the pixels
// of drawing it, over backgrounds opaque and not, at scales and fractional
// origins, inside the box of a pass or with no clip; opaque colours are
// blended in as cairo blends them.
TEST(Glow, ASolidShapePaintsAsDrawingItDoes) {
    struct Case {
        const char* what;
        std::function<void(cairo_t*)> shape;
    };
    const std::vector<Case> cases = {
        {"a thin circle", [](cairo_t* g) {
             cairo_new_sub_path(g);
             cairo_arc(g, 115, 150, 77.5, 0, 2 * M_PI);
             cairo_set_line_width(g, 1.5);
             cairo_stroke(g);
         }},
        {"a wide circle", [](cairo_t* g) {
             cairo_new_sub_path(g);
             cairo_arc(g, 115, 150, 75, 0, 2 * M_PI);
             cairo_set_line_width(g, 4);
             cairo_stroke(g);
         }},
        {"a rounded box", [](cairo_t* g) {
             roundedRect(g, {40.5, 60.5, 120, 70}, 10);
             cairo_set_line_width(g, 1);
             cairo_stroke(g);
         }},
        {"a filled box", [](cairo_t* g) {
             roundedRect(g, {52, 90, 17, 44}, 2);
             cairo_fill(g);
         }},
    };
    const Rgba colours[] = {white(0.03), white(0.3), hex(0x4fb3ff, 0.85), hex(0xff8a3d, 1), rgb(44, 44, 49), white(1)};
    const Rect bounds {30, 50, 170, 185};
    GlowCache cache;
    long compared = 0;
    for (int k = 0; k < 10; ++k) {
        const double scale = 0.6 + 0.19 * k, ox = 0.31 * k, oy = 12 + 0.47 * k;
        for (const Case& c : cases)
            for (const Rgba& colour : colours) {
                // Every other case inside a pass's box, which cuts the
                // shapes: there they give the pixels of the shapes drawn
                // whole (as the whole frame draws them), which cairo's own
                // clipped drawing of a curve does not always give.
                const long differ = drawnBothWays(
                    k, scale, ox, oy, false,
                    [&](cairo_t* cr) {
                        setSource(cr, colour);
                        c.shape(cr);
                    },
                    [&](cairo_t* cr) { SolidShape(cr, cache, colour, bounds, c.shape, c.what); });
                EXPECT_EQ(differ, 0) << c.what << " at scale " << scale << ", alpha " << colour.a;
                compared += 500 * 600;
            }
    }
    EXPECT_TRUE(opaqueCoverageAgrees());
    EXPECT_EQ(compared, 10L * 4 * 6 * 500 * 600);
    EXPECT_EQ(cache.size(), 10u * 4);  // one coverage a shape and scale, whatever its colour
}

namespace {

// A background with every pixel different, opaque or not.
void paintNoise(cairo_surface_t* s, unsigned seed) {
    cairo_surface_flush(s);
    auto* d = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s));
    const int n = cairo_image_surface_get_stride(s) / 4 * cairo_image_surface_get_height(s);
    std::uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        const unsigned a = (x & 1) ? 255 : (x >> 24);
        const unsigned r = (x >> 8 & 255) * a / 255, g = (x >> 16 & 255) * a / 255, b = (x >> 4 & 255) * a / 255;
        d[i] = a << 24 | r << 16 | g << 8 | b;
    }
    cairo_surface_mark_dirty(s);
}

bool samePixels(cairo_surface_t* a, cairo_surface_t* b) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    return std::memcmp(cairo_image_surface_get_data(a), cairo_image_surface_get_data(b),
                       static_cast<size_t>(cairo_image_surface_get_stride(a)) * cairo_image_surface_get_height(a)) == 0;
}

}  // namespace

// A moving shape in an opaque colour under its glow, rasterized once
// (OpaqueGlow), gives the pixels of the glow and the shape drawn as Glow
// draws them: an arc whose end moves, a disc and a bar at fractional
// places, at scales where the glow keeps the shape's resolution and where
// it does not, inside a pass's box or with no clip, in colours opaque and
// not (those are drawn as Glow draws them).
TEST(Glow, AMovingShapeUnderItsGlowPaintsAsGlowDoes) {
    struct Case {
        const char* what;
        double blur;
        std::function<void(cairo_t*, int)> shape;
    };
    const std::vector<Case> cases = {
        {"an arc", 7, [](cairo_t* g, int k) {
             cairo_new_path(g);
             cairo_arc(g, 115, 150, 66, -M_PI / 2, (0.01 + 0.173 * k) * 2 * M_PI - M_PI / 2);
             cairo_set_line_width(g, 2.5);
             cairo_set_line_cap(g, CAIRO_LINE_CAP_ROUND);
             cairo_stroke(g);
             cairo_set_line_cap(g, CAIRO_LINE_CAP_BUTT);
         }},
        {"a disc", 9, [](cairo_t* g, int k) {
             cairo_new_sub_path(g);
             cairo_arc(g, 100 + 7.37 * k, 110 + 3.1 * k, 5.5, 0, 2 * M_PI);
             cairo_fill(g);
         }},
        {"a bar", 6, [](cairo_t* g, int k) {
             const double h = 1 + 2.13 * k;
             roundedRect(g, {84, 160 - h, 4, h}, 2);
             cairo_fill(g);
         }},
    };
    const Rgba colours[] = {white(1), hex(0x4fb3ff, 1), hex(0xff8a3d, 0.9)};
    const Rect bounds {30, 50, 170, 185};
    GlowCache cache;
    int compared = 0;
    for (int k = 0; k < 8; ++k) {
        const double scale = 0.8 + 0.2 * k, ox = 0.31 * k, oy = 0.47 * k;
        for (const Case& c : cases)
            for (const Rgba& colour : colours) {
                auto shape = [&](cairo_t* g) { c.shape(g, k); };
                const long differ = drawnBothWays(
                    k, scale, ox, oy, true,
                    [&](cairo_t* cr) {
                        Glow(cr, cache, withAlpha(colour, 0.9), c.blur, bounds, [&](cairo_t* g) {
                            setSource(g, colour);
                            shape(g);
                        });
                    },
                    [&](cairo_t* cr) { OpaqueGlow(cr, cache, withAlpha(colour, 0.9), c.blur, bounds, colour, shape); });
                EXPECT_EQ(differ, 0) << c.what << " at scale " << scale << ", alpha " << colour.a;
                ++compared;
                cache.endFrame();
            }
    }
    EXPECT_EQ(compared, 8 * 3 * 3);
}

// One compositing step composited from its kept layer gives the pixels of
// drawing it, over any background, at scales and fractional origins, inside
// the box of a pass or not; a layer is made once and composited after.
TEST(Glow, AKeptLayerCompositesAsDrawingItDoes) {
    struct Step {
        const char* what;
        std::function<void(cairo_t*)> draw;
    };
    const std::vector<Step> steps = {
        {"a disc of a radial gradient", [](cairo_t* g) {
             cairo_pattern_t* p = cairo_pattern_create_radial(115, 120, 0, 115, 130, 76);
             cairo_pattern_add_color_stop_rgb(p, 0, 0.07, 0.08, 0.1);
             cairo_pattern_add_color_stop_rgb(p, 1, 0.02, 0.02, 0.03);
             cairo_new_sub_path(g);
             cairo_arc(g, 115, 130, 54, 0, 2 * M_PI);
             cairo_set_source(g, p);
             cairo_fill(g);
             cairo_pattern_destroy(p);
         }},
        {"a translucent gradient painted through a disc", [](cairo_t* g) {
             cairo_new_sub_path(g);
             cairo_arc(g, 115, 130, 54, 0, 2 * M_PI);
             cairo_clip(g);
             cairo_pattern_t* p = cairo_pattern_create_radial(115, 190, 0, 115, 190, 62);
             cairo_pattern_add_color_stop_rgba(p, 0, 0.24, 0.86, 0.48, 0.5);
             cairo_pattern_add_color_stop_rgba(p, 1, 0.24, 0.86, 0.48, 0);
             cairo_set_source(g, p);
             cairo_paint(g);
             cairo_pattern_destroy(p);
         }},
        {"a box of a linear gradient", [](cairo_t* g) {
             roundedRect(g, {40, 60, 150, 120}, 10);
             cairo_pattern_t* p = cairo_pattern_create_linear(0, 60, 0, 180);
             cairo_pattern_add_color_stop_rgb(p, 0, 0.05, 0.05, 0.06);
             cairo_pattern_add_color_stop_rgb(p, 1, 0.9, 0.04, 0.04);
             cairo_set_source(g, p);
             cairo_fill(g);
             cairo_pattern_destroy(p);
         }},
        {"a translucent box", [](cairo_t* g) {
             roundedRect(g, {52.5, 90.25, 77, 44}, 5);
             cairo_set_source_rgba(g, 0.3, 0.7, 1, 0.22);
             cairo_fill(g);
         }},
        {"an area under a curve inside a rounded clip that cuts it", [](cairo_t* g) {
             roundedRect(g, {36, 56, 150, 130}, 10);
             cairo_clip(g);
             cairo_move_to(g, 32, 70);
             for (int k = 1; k < 20; ++k) cairo_line_to(g, 32 + 8 * k, 110 + 50 * std::sin(0.8 * k));
             cairo_line_to(g, 190, 190);
             cairo_line_to(g, 32, 190);
             cairo_close_path(g);
             cairo_pattern_t* p = cairo_pattern_create_linear(0, 60, 0, 180);
             cairo_pattern_add_color_stop_rgba(p, 0, 0.24, 0.86, 0.48, 0.18);
             cairo_pattern_add_color_stop_rgba(p, 1, 0.24, 0.86, 0.48, 0);
             cairo_set_source(g, p);
             cairo_fill(g);
             cairo_pattern_destroy(p);
         }},
    };
    const Rect bounds {30, 50, 170, 150};
    EXPECT_TRUE(GlowCache::overAgrees());
    for (int k = 0; k < 8; ++k) {
        const double scale = 1 + 0.25 * (k % 5), ox = 0.29 * k, oy = 0.53 * k;
        GlowCache cache;
        for (const Step& step : steps)
            for (unsigned frame = 0; frame < 2; ++frame) {
                cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 440, 420);
                cairo_surface_t* got = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 440, 420);
                bool composited = true;
                for (cairo_surface_t* s : {want, got}) {
                    paintNoise(s, 7 * k + frame);
                    cairo_t* cr = cairo_create(s);
                    if (k % 2) {
                        cairo_rectangle(cr, 10, 12, 400, 390);
                        cairo_clip(cr);
                    }
                    cairo_scale(cr, scale, scale);
                    cairo_translate(cr, ox, oy);
                    if (s == want)
                        step.draw(cr);
                    else
                        composited = cache.keptOver(cr, bounds, step.what, step.draw);
                    cairo_destroy(cr);
                }
                EXPECT_TRUE(composited) << step.what;
                EXPECT_TRUE(samePixels(want, got)) << step.what << " at scale " << scale << ", frame " << frame;
                cairo_surface_destroy(want);
                cairo_surface_destroy(got);
            }
        EXPECT_EQ(cache.keptSize(), steps.size());  // one layer each, made in the first frame
    }
}

// An opaque stroke or fill inside a rounded clip that cuts it (cairo first
// intersects its outline with the clip's): drawn directly the first time,
// from then on blended through its kept coverage, with the pixels of drawing
// it, over any background, at scales and fractional origins, inside a pass's
// box that cuts it or not. A shape that changes every frame is never kept.
TEST(Glow, AClippedSolidBlendsAsDrawingItInsideTheClipDoes) {
    auto curve = [](double phase) {
        return [phase](cairo_t* g) {
            double px = 34, py = 100;
            cairo_move_to(g, px, py);
            for (int k = 1; k < 40; ++k) {
                const double x = 34 + 4.1 * k, y = 110 + 60 * std::sin(0.7 * k + phase) * std::cos(0.23 * k);
                cairo_curve_to(g, px, py, px, py, (px + x) / 2, (py + y) / 2);
                px = x, py = y;
            }
            cairo_line_to(g, px, py);
            cairo_set_line_width(g, 2);
            cairo_set_line_join(g, CAIRO_LINE_JOIN_ROUND);
            cairo_set_line_cap(g, CAIRO_LINE_CAP_ROUND);
            cairo_stroke(g);
        };
    };
    auto clip = [](cairo_t* g) { roundedRect(g, {36, 56, 150, 130}, 10); };
    struct Case {
        const char* what;
        std::function<std::function<void(cairo_t*)>(unsigned frame)> shape;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"a curve", [&](unsigned) { return curve(0); }, true},
        {"a filled outline", [](unsigned) {
             return [](cairo_t* g) {
                 cairo_move_to(g, 30.3, 60);
                 cairo_curve_to(g, 120, 20, 230, 140, 100, 200.6);
                 cairo_line_to(g, 28, 120);
                 cairo_close_path(g);
                 cairo_fill(g);
             };
         }, true},
        {"a curve that moves every frame", [&](unsigned frame) { return curve(0.4 * frame); }, false},
    };
    const Rect bounds {28, 50, 180, 150};
    EXPECT_TRUE(GlowCache::clippedAgrees());
    for (int k = 0; k < 8; ++k) {
        const double scale = 1 + 0.25 * (k % 5), ox = 0.29 * k, oy = 0.53 * k;
        for (const Case& c : cases) {
            GlowCache cache;
            const Rgba colour = k % 2 ? white(1) : hex(0x4fb3ff, 1);
            for (unsigned frame = 0; frame < 3; ++frame) {
                const auto shape = c.shape(frame);
                cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 440, 420);
                cairo_surface_t* got = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 440, 420);
                for (cairo_surface_t* s : {want, got}) {
                    paintNoise(s, 5 * k + frame);
                    cairo_t* cr = cairo_create(s);
                    if (k % 2) {
                        cairo_rectangle(cr, 10, 12, 200 + 9 * k, 150 + 11 * k);
                        cairo_clip(cr);
                    }
                    cairo_scale(cr, scale, scale);
                    cairo_translate(cr, ox, oy);
                    if (s == want) {
                        clip(cr);
                        cairo_clip(cr);
                        setSource(cr, colour);
                        shape(cr);
                    } else {
                        // The key names the shape: the moving curve's changes.
                        const std::string key = c.what + (c.kept ? std::string() : std::to_string(frame));
                        cache.clippedSolid(cr, colour, bounds, clip, shape, key);
                    }
                    cairo_destroy(cr);
                }
                EXPECT_TRUE(samePixels(want, got)) << c.what << " at scale " << scale << ", frame " << frame;
                cairo_surface_destroy(want);
                cairo_surface_destroy(got);
                cache.endFrame();
            }
            EXPECT_EQ(cache.coversKept(), c.kept ? 1u : 0u) << c.what;
        }
    }
}

// A drawing's pixels are put back only where the pixels under it are as
// they were, and it is drawn again where they are not; one that paints
// outside the region it names is always drawn.
TEST(Glow, KeptPixelsArePutBackOnlyOverTheSamePixels) {
    auto disc = [](cairo_t* g) {
        cairo_new_sub_path(g);
        cairo_arc(g, 60, 60, 40, 0, 2 * M_PI);
    };
    auto body = [&](cairo_t* g) {
        disc(g);
        cairo_pattern_t* p = cairo_pattern_create_radial(60, 50, 0, 60, 60, 56);
        cairo_pattern_add_color_stop_rgba(p, 0, 0.9, 0.9, 1, 0.8);
        cairo_pattern_add_color_stop_rgba(p, 1, 0.1, 0.1, 0.2, 0.6);
        cairo_set_source(g, p);
        cairo_fill(g);
        cairo_pattern_destroy(p);
    };
    auto spill = [&](cairo_t* g) {
        body(g);
        cairo_rectangle(g, 2, 2, 6, 6);  // a corner the disc does not cover
        cairo_set_source_rgba(g, 1, 0, 0, 0.5);
        cairo_fill(g);
    };
    auto fillDisc = [&](cairo_t* g) {
        disc(g);
        cairo_fill(g);
    };
    struct Frame {
        unsigned under;   // the background's seed
        bool corner;      // a corner outside the disc changed
        bool putBack;     // expected: the pixels put back
    };
    const Frame frames[] = {{1, false, false}, {1, false, true}, {1, true, true}, {2, false, false}, {2, false, true}};
    struct Case {
        const char* what;
        std::function<void(cairo_t*)> draw, region;
        bool everPutBack;
    };
    const Case cases[] = {{"a disc in its box", body, {}, true},
                          {"a disc in its region", body, fillDisc, true},
                          {"a disc that paints outside its region", spill, fillDisc, false}};
    for (const Case& c : cases) {
        GlowCache cache;
        for (const Frame& f : frames) {
            cairo_surface_t* want = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 130, 130);
            cairo_surface_t* got = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 130, 130);
            const unsigned long hits = cache.keptHits();
            for (cairo_surface_t* s : {want, got}) {
                paintNoise(s, f.under);
                cairo_t* cr = cairo_create(s);
                if (f.corner) {
                    // Outside the disc's region but inside its box.
                    cairo_rectangle(cr, 12, 12, 3, 3);
                    cairo_set_source_rgb(cr, 0, 1, 0);
                    cairo_fill(cr);
                }
                cairo_translate(cr, 0.5, 0.25);
                if (s == want)
                    c.draw(cr);
                else
                    cache.keptPixels(cr, {0, 0, 120, 120}, c.what, c.draw, c.region);
                cairo_destroy(cr);
            }
            EXPECT_TRUE(samePixels(want, got)) << c.what << ", background " << f.under << (f.corner ? ", corner" : "");
            const bool region = static_cast<bool>(c.region);
            const bool expected = c.everPutBack && f.putBack && (region || !f.corner);
            EXPECT_EQ(cache.keptHits() - hits, expected ? 1u : 0u)
                << c.what << ", background " << f.under << (f.corner ? ", corner" : "");
            cairo_surface_destroy(want);
            cairo_surface_destroy(got);
        }
    }
}
