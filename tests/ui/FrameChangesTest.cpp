// Frames brought up to date in a retained surface against whole frames of a
// second view fed the same record: byte for byte the same, and every pixel
// that changed from one frame to the next inside a rectangle the view
// reported.

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ViewStates.h"
#include "ui/Kit.h"
#include "ui/ScaleView.h"

using namespace qrvl;

namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface blank(int w, int h) {
    Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy);
    cairo_t* cr = cairo_create(s.get());
    cairo_set_source_rgb(cr, 7 / 255.0, 9 / 255.0, 13 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

const std::uint32_t* row(cairo_surface_t* s, int y) {
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                  static_cast<size_t>(y) * cairo_image_surface_get_stride(s));
}

// The window showing the view through ScaleView's fit, as the hosts do:
// 0, the view's own frame size; else a multiple of it (wider or taller than
// the design: letterboxed, the origin fractional).
struct Window {
    double stretchW = 0, stretchH = 0;
};

struct Step {
    const char* what;
    std::function<void(RefClient&)> record;               // applied to both records
    std::function<void(QRVLPremView&)> view = nullptr;     // applied to both views
    double seconds = 0.05;
};

// The busy state and what happens to it while music plays, then the slow
// changes: a menu, the blind test, ABX, the capture banner, the analyzer
// and the scale.
std::vector<Step> steps() {
    std::vector<Step> out;
    auto nothing = [](RefClient&) {};
    for (int k = 0; k < 3; ++k) out.push_back({"the clock", nothing});
    for (int k = 0; k < 4; ++k)
        out.push_back({"levels", [k](RefClient& c) {
                           c.refLevel = 0.6f + 0.1f * k;
                           c.aPeak = 0.3f + 0.1f * k;
                           c.dawMeter[0] = -3.0f - k;
                       }});
    for (int k = 0; k < 4; ++k)
        out.push_back({"positions", [k](RefClient& c) {
                           c.refPos = 100 + 0.7 * k;
                           c.slotPos[0] = 100 + 0.7 * k;
                           c.slotPos[1] = 71 + 3.1 * k;
                           c.aPos = 60 + 1.3 * k;
                       }});
    // One tile's readings alone, beside tiles that stay as they were.
    out.push_back({"A's position alone", [](RefClient& c) { c.aPos = 71.9; }});
    out.push_back({"C's position alone", [](RefClient& c) { c.slotPos[1] = 88.4; }});
    out.push_back({"B's position alone", [](RefClient& c) { c.slotPos[0] = 103.3; }});
    out.push_back({"B's loudness alone", [](RefClient& c) { c.lufs[1] = -8.1; }});
    out.push_back({"A's loudness alone", [](RefClient& c) { c.lufs[0] = -12.6; }});
    // At the far ends of a slider's track and of a loudness bar the glows
    // reach past the tile, towards its neighbour.
    for (double end : {0.996, 0.999})
        out.push_back({"B at the end of its track, loud", [end](RefClient& c) {
                           c.slotPos[0] = end * c.slotLen[0].load();
                           c.lufs[1] = -0.5 + end;
                       }});
    out.push_back({"C at the end of its track", [](RefClient& c) { c.slotPos[1] = 0.998 * c.slotLen[1].load(); }});
    out.push_back({"B back", [](RefClient& c) {
                       c.slotPos[0] = 103.3;
                       c.lufs[1] = -8.1;
                   }});
    for (int k = 0; k < 3; ++k)
        out.push_back({"loudness and spectrum", [k](RefClient& c) {
                           c.lufs[1] = -9.4 + 0.3 * k;
                           c.lufs[2] = -11.8 - 0.2 * k;
                           auto a = c.ana[2].load();
                           for (int j = 0; j < RefClient::kBands; ++j) a.band[j] += 0.8f * std::sin(j + k);
                           a.value[1] += 0.4f;
                           c.ana[2].store(a);
                       }});
    out.push_back({"silence", [](RefClient& c) { c.refLevel = 0; }});
    out.push_back({"silence settles", nothing, nullptr, 2.0});
    out.push_back({"silence, still", nothing});
    out.push_back({"sound again", [](RefClient& c) { c.refLevel = 0.8f; }});
    out.push_back({"a menu opens", nothing, [](QRVLPremView& v) { v.openSourceMenu(1); }});
    out.push_back({"the menu lists", [](RefClient& c) { c.setMenu(1, 0, {"Spotify", "Music", "Firefox"}); }});
    out.push_back({"with the menu", [](RefClient& c) { c.refPos = 103; }});
    out.push_back({"the menu closes", [](RefClient& c) { c.closeMenu(); }});
    out.push_back({"the blind test", [](RefClient& c) {
                       c.blind = true;
                       c.airSide = 2;
                   }});
    out.push_back({"blind, playing", [](RefClient& c) { c.refLevel = 0.7f; }});
    out.push_back({"ABX", [](RefClient& c) {
                       c.abxOn = true;
                       c.abxFirst = 1;
                       c.abxSecond = 2;
                       c.abxTrials = 16;
                       c.abxDone = 3;
                   }});
    out.push_back({"ABX, next trial", [](RefClient& c) { c.abxDone = 4; }});
    out.push_back({"the test ends", [](RefClient& c) {
                       c.abxOn = false;
                       c.blind = false;
                       c.airSide = 1;
                   }});
    out.push_back({"no sound from B", [](RefClient& c) {
                       c.refLevel = 0;
                       c.capBlocked = 3;
                   }});
    out.push_back({"the banner shows", nothing, nullptr, 7.0});
    out.push_back({"banner, playing", [](RefClient& c) { c.refPos = 104; }});
    out.push_back({"sound comes back", [](RefClient& c) {
                       c.refLevel = 0.9f;
                       c.capBlocked = -1;
                   }});
    out.push_back({"the analyzer closes", nothing, [](QRVLPremView& v) { v.toggleAnalyzer(); }});
    out.push_back({"closed, playing", [](RefClient& c) { c.refLevel = 0.5f; }});
    auto spectrum = [](RefClient& c) {
        auto a = c.ana[2].load();
        for (int j = 0; j < RefClient::kBands; ++j) a.band[j] -= 1.5f * std::cos(0.3f * j);
        c.ana[2].store(a);
    };
    out.push_back({"closed, the spectrum moves", spectrum});
    out.push_back({"closed, no sound from B", [](RefClient& c) {
                       c.refLevel = 0;
                       c.capBlocked = 3;
                   }});
    out.push_back({"closed, the banner shows", nothing, nullptr, 7.0});
    out.push_back({"banner, the spectrum moves", spectrum});
    out.push_back({"closed, sound comes back", [](RefClient& c) {
                       c.refLevel = 0.9f;
                       c.capBlocked = -1;
                   }});
    out.push_back({"scale 1.5", nothing, [](QRVLPremView& v) { v.setUiScale(v.frameWidth() / 620 * 1.5); }});
    out.push_back({"scaled, playing", [](RefClient& c) { c.refPos = 106; }});
    out.push_back({"the analyzer opens", nothing, [](QRVLPremView& v) { v.toggleAnalyzer(); }});
    out.push_back({"open, playing", [](RefClient& c) { c.slotPos[1] = 90; }});
    return out;
}

struct FrameChanges : ::testing::TestWithParam<std::tuple<double, Window>> {
    void TearDown() override {
        testui::Rig rig;
        rig.setAnalyzer(false);
    }
};

std::string where(const char* what, int k) { return std::string(what) + " (step " + std::to_string(k) + ")"; }

}  // namespace

TEST_P(FrameChanges, KeptFramesEqualWholeFramesAndTheirChangesAreReported) {
    const double scale = std::get<0>(GetParam());
    const Window win = std::get<1>(GetParam());
    testui::Rig whole, kept;
    testui::State busy = *testui::findState("busy");
    busy.fill(*whole.client);
    busy.fill(*kept.client);
    whole.setAnalyzer(true);
    kept.view->setFrameSize(whole.view->frameWidth(), whole.view->frameHeight());
    for (testui::Rig* r : {&whole, &kept}) r->view->setUiScale(scale);

    Surface surface(nullptr, cairo_surface_destroy);
    int w = 0, h = 0;
    bool full = true;
    const std::vector<Step> all = steps();
    for (int k = 0; k < static_cast<int>(all.size()); ++k) {
        const Step& s = all[k];
        const double beforeW = whole.view->frameWidth(), beforeH = whole.view->frameHeight();
        for (testui::Rig* r : {&whole, &kept}) {
            s.record(*r->client);
            r->clock.t += s.seconds;
            r->client->publishedAt = r->clock.steady();
        }
        if (s.view) {
            // The analyzer is shared by every view: toggled once, followed by the other.
            s.view(*whole.view);
            if (std::string(s.what).find("analyzer") == std::string::npos) s.view(*kept.view);
            kept.view->setFrameSize(whole.view->frameWidth(), whole.view->frameHeight());
        }
        // The window follows the view's frame (`whole` paints every frame,
        // `kept` keeps its surface); a new size starts a new surface.
        const double fw = whole.view->frameWidth(), fh = whole.view->frameHeight();
        const int nw = static_cast<int>(win.stretchW > 0 ? fw * win.stretchW : fw);
        const int nh = static_cast<int>(win.stretchH > 0 ? fh * win.stretchH : fh);
        if (!surface || nw != w || nh != h || fw != beforeW || fh != beforeH) {
            w = nw, h = nh;
            surface = blank(w, h);
            full = true;
        }
        const ScaleView::Fit fit = ScaleView::fit(w, h, 620, whole.view->designHeight());

        Surface want = blank(w, h);
        cairo_t* cr = cairo_create(want.get());
        cairo_scale(cr, fit.scale, fit.scale);
        cairo_translate(cr, fit.originX, fit.originY);
        whole.view->drawRect(cr);
        cairo_destroy(cr);
        cairo_surface_flush(want.get());

        Surface previous = blank(w, h);
        std::memcpy(cairo_image_surface_get_data(previous.get()), cairo_image_surface_get_data(surface.get()),
                    static_cast<size_t>(cairo_image_surface_get_stride(surface.get())) * h);
        std::vector<PixelRect> changed;
        cr = cairo_create(surface.get());
        cairo_scale(cr, fit.scale, fit.scale);
        cairo_translate(cr, fit.originX, fit.originY);
        kept.view->drawChanges(cr, full, changed);
        cairo_destroy(cr);
        cairo_surface_flush(surface.get());
        full = false;

        long wrong = 0, unreported = 0;
        int wx0 = w, wy0 = h, wx1 = -1, wy1 = -1;  // where they are
        for (int y = 0; y < h; ++y) {
            const std::uint32_t *a = row(surface.get(), y), *b = row(want.get(), y), *p = row(previous.get(), y);
            for (int x = 0; x < w; ++x) {
                if (a[x] != b[x]) {
                    ++wrong;
                    wx0 = std::min(wx0, x), wy0 = std::min(wy0, y), wx1 = std::max(wx1, x), wy1 = std::max(wy1, y);
                }
                if (a[x] == p[x]) continue;
                bool in = false;
                for (const PixelRect& r : changed) in = in || (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h);
                if (!in) ++unreported;
            }
        }
        if (wrong > 0) {
            const std::string base = ::testing::TempDir() + "frame-changes-" + std::to_string(k);
            cairo_surface_write_to_png(surface.get(), (base + "-kept.png").c_str());
            cairo_surface_write_to_png(want.get(), (base + "-whole.png").c_str());
            ADD_FAILURE() << "the two frames kept at " << base << "-*.png";
        }
        ASSERT_EQ(wrong, 0) << where(s.what, k) << ": pixels unlike a whole frame in x " << wx0 << ".." << wx1
                            << ", y " << wy0 << ".." << wy1 << " of " << w << "x" << h;
        ASSERT_EQ(unreported, 0) << where(s.what, k) << ": changed pixels outside the reported rectangles";
        long drawn = 0;
        for (const PixelRect& r : changed) {
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= w && r.y + r.h <= h) << where(s.what, k);
            drawn += static_cast<long>(r.w) * r.h;
        }
        // Once the first frames have settled, the clock alone moves only the
        // dial: far less than the frame is drawn.
        if (k == 2) {
            EXPECT_LT(drawn, static_cast<long>(w) * h / 3) << where(s.what, k);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fits, FrameChanges,
                         ::testing::Values(std::make_tuple(1.0, Window {}), std::make_tuple(2.0, Window {}),
                                           std::make_tuple(0.6, Window {}),
                                           std::make_tuple(1.0, Window {1.13, 1.0}),
                                           std::make_tuple(1.25, Window {1.0, 1.071})));

// While a reference plays with every panel busy, a frame draws the dial and
// what moved, and a frame whose inputs did not move draws nothing.
TEST(FrameChangesAtRest, PlayingDrawsOnlyTheMovingPartsAndRestDrawsNothing) {
    testui::Rig rig;
    testui::findState("busy")->fill(*rig.client);
    rig.setAnalyzer(true);
    const int w = static_cast<int>(rig.view->frameWidth()), h = static_cast<int>(rig.view->frameHeight());
    Surface s = blank(w, h);
    auto frame = [&](bool full) {
        rig.clock.t += 0.05;
        rig.client->publishedAt = rig.clock.steady();
        std::vector<PixelRect> changed;
        cairo_t* cr = cairo_create(s.get());
        rig.view->drawChanges(cr, full, changed);
        cairo_destroy(cr);
        return changed;
    };
    std::vector<PixelRect> first = frame(true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].w, w);
    EXPECT_EQ(first[0].h, h);
    // The first frame leaves the view's own state (which curves the panel
    // shows) as the next finds it; from then on the petals sway and only
    // the dial's square is drawn.
    frame(false);
    std::vector<PixelRect> next = frame(false);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_LE(next[0].x + next[0].w, 250);
    // The levels in dB that every publication moves while music plays are
    // not shown: they draw nothing more.
    auto levelsMove = [&](int k) {
        RefClient& c = *rig.client;
        c.refDb = -14.0 - 0.1 * k, c.mixDb = -12.0 + 0.1 * k;
        for (int i = 0; i < 3; ++i) c.refBand[i] = -20.0 - i - 0.1 * k, c.mixBand[i] = -18.0 - i + 0.1 * k;
    };
    levelsMove(1);
    next = frame(false);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_LE(next[0].x + next[0].w, 250);
    // Silence: once the level has come down the frame is at rest.
    rig.client->refLevel = 0;
    for (int i = 0; i < 200 && !frame(false).empty(); ++i) {
    }
    EXPECT_TRUE(frame(false).empty());
    EXPECT_FALSE(rig.view->tick());
    levelsMove(2);
    EXPECT_FALSE(rig.view->tick()) << "the levels in dB woke a view at rest";
    EXPECT_TRUE(frame(false).empty());
    rig.setAnalyzer(false);
}
