#include <gtest/gtest.h>

#include "ViewStates.h"
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ui/Glow.h"
#include "ui/Kit.h"
#include "ui/Layout.h"
#include "ui/Symbols.h"

using namespace qrvl;
using namespace qrvl::ui;

namespace {

struct ViewTest : ::testing::Test {
    testui::Rig rig;
    RefClient& c = *rig.client;
    void SetUp() override {
        rig.setAnalyzer(false);
        c.linkUp = 0;
    }
    void TearDown() override { rig.setAnalyzer(false); }
};

}  // namespace

TEST_F(ViewTest, ScaleClampsAndRounds) {
    struct Case {
        double s, w, h;
    } cases[] = {{1, 620, 456}, {3, 1550, 1140}, {0.5, 372, 274}, {1.5, 930, 684}, {2.5, 1550, 1140}};
    for (const auto& k : cases) {
        rig.view->setUiScale(k.s);
        EXPECT_EQ(rig.view->frameWidth(), k.w) << k.s;
        EXPECT_EQ(rig.view->frameHeight(), k.h) << k.s;
    }
}

TEST_F(ViewTest, OpeningTheAnalyzerKeepsTheScaleAndTellsTheHostOnce) {
    int told = 0;
    double heightSeen = 0;
    rig.view->onHeightChanged = [&](QRVLPremView& v) {
        ++told;
        heightSeen = v.designHeight();
    };
    rig.view->setUiScale(1.5);
    rig.view->toggleAnalyzer();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(heightSeen, 718);
    EXPECT_EQ(rig.view->frameWidth(), 930);
    EXPECT_EQ(rig.view->frameHeight(), 1077);
    EXPECT_EQ(rig.view->bodyHeight(), 706);
    rig.view->toggleAnalyzer();
    EXPECT_EQ(told, 2);
    EXPECT_EQ(rig.view->frameHeight(), 684);
}

TEST_F(ViewTest, TileAndSliderGeometry) {
    rig.step();
    for (int i = 0; i < 3; ++i) {
        Rect t = rig.view->tileRect(i);
        EXPECT_NEAR(t.x, 252 + i * 356.0 / 3, 1e-9);
        EXPECT_EQ(t.y, 104);
        EXPECT_NEAR(t.w, 108.0 + 2.0 / 3, 1e-9);
        EXPECT_EQ(t.h, 82);
        EXPECT_EQ(rig.view->barRect(i).y, 104 + 82 + 47);
        EXPECT_EQ(rig.view->rowBar(i).h, 18);
    }
    EXPECT_NEAR(rig.view->tileRect(2).x + rig.view->tileRect(2).w, 598, 1e-9);
}

TEST_F(ViewTest, SideAWithoutLengthOrSeekHasNoLoopStripAndSaysSetInDaw) {
    c.aDur = 0;
    rig.step();
    const Rect bar = rig.view->barRect(0);
    EXPECT_NEAR(bar.w, 100 + 2.0 / 3, 1e-9);
    EXPECT_TRUE(rig.view->loopStrip(2).empty());
    EXPECT_EQ(aSliderRightLabel(c.aDur, c.hasSeekA(), bar.w, 0), "set in DAW");

    // A player application as side A gets a strip once it has a length.
    c.aDur = 200;
    c.aPosKnown = true;
    c.aPos = 10;
    rig.step();
    EXPECT_FALSE(rig.view->loopStrip(2).empty());
}

TEST_F(ViewTest, LoopStripsFollowSyncStartAndTheSongLength) {
    c.slotLen[0] = 100;
    c.slotPos[0] = 20;
    rig.step();
    EXPECT_EQ(rig.view->loopStrip(0), (Rect {rig.view->tileRect(1).x + 1, 104 + 82 + 5, rig.view->tileRect(1).w - 2, 35}));
    EXPECT_TRUE(rig.view->loopStrip(1).empty());  // C has no length
    c.syncLead = 0;
    rig.step();
    EXPECT_TRUE(rig.view->loopStrip(0).empty());
}

TEST_F(ViewTest, ControlsLiveOnlyWhereTheyAct) {
    // The DAW as side A: no play/pause or skip buttons.
    c.lit = 0;
    c.aDur = 0;
    rig.step();
    EXPECT_TRUE(rig.view->ppRect().empty());
    EXPECT_TRUE(rig.view->skipRect(0).empty());
    // A reference on air: both live.
    c.lit = 1;
    c.refLen = 200;
    c.refPos = 50;
    rig.step();
    EXPECT_EQ(rig.view->dialSide(), 1);
    EXPECT_EQ(rig.view->ppRect(), (Rect {115 - 17, 138 - 14, 34, 34}));
    EXPECT_EQ(rig.view->skipRect(1), (Rect {115 + 17 - 13, 138 + 116 - 11, 26, 22}));
    // Blind: never.
    c.blind = true;
    rig.step();
    EXPECT_TRUE(rig.view->ppRect().empty());
    EXPECT_TRUE(rig.view->skipRect(1).empty());
}

TEST_F(ViewTest, DialShowsThePlayingReferenceWhileTheMixIsPaused) {
    c.lit = 0;
    c.aPlaying = false;
    c.refPlaying = true;
    c.refLen = 180;
    rig.step();
    EXPECT_EQ(rig.view->dialSide(), 1);
    EXPECT_EQ(rig.view->dialDur(), 180);
    c.blind = true;  // but not while the blind test hides the names
    rig.step();
    EXPECT_EQ(rig.view->dialSide(), 0);
}

// The shown tile of the blind test is B; the sound is C's. The dial and the
// analyzer draw C's spectrum and level, in A's blue and the hidden grey.
TEST_F(ViewTest, TheBlindTestPlotsTheSideOnAirNotTheShownTile) {
    rig.setAnalyzer(true);
    c.linkUp = 1;
    c.blind = true;
    c.lit = 1;
    c.refPlaying = true;
    c.refLevel = 0.5f;
    c.aPeak = 0;
    c.ana[3].store(testui::demoAnalysis(2));  // only C has sound
    // Bright pixels in a rectangle: the curve, the petals.
    auto bright = [&](int air, int x0, int y0, int x1, int y1) {
        c.airSide = air;
        for (int i = 0; i < 10; ++i) rig.step();
        cairo_surface_t* s = rig.frame();
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const testui::Pixel p = testui::pixelAt(s, x, y);
                n += p.r + p.g + p.b > 200;
            }
        cairo_surface_destroy(s);
        EXPECT_EQ(QRVLPremView::gOn(), kSideA) << "the colour never names the side";
        return n;
    };
    const int curveOfC = bright(2, 26, 434, 354, 552), curveOfB = bright(1, 26, 434, 354, 552);
    EXPECT_GT(curveOfC, 500) << "C's spectrum in the analyzer";
    EXPECT_LT(curveOfB, curveOfC / 10);
    EXPECT_EQ(bright(-1, 26, 434, 354, 552), curveOfB) << "not knowing the side, nothing is plotted";
    // The dial (centre 115, 150 in the view) around its ring.
    const int dialOfC = bright(2, 20, 55, 210, 245), dialOfA = bright(0, 20, 55, 210, 245);
    EXPECT_GT(dialOfC, dialOfA + 200) << "C's level lights the petals, A is silent";
}

TEST_F(ViewTest, StalePluginViewShowsSideAInBlue) {
    c.linkUp = -1;
    c.lit = 2;
    rig.step();
    EXPECT_EQ(QRVLPremView::gOn(), kSideC);
    for (int i = 0; i < 31; ++i) rig.step(false);  // 1.55 s without a publication
    EXPECT_EQ(QRVLPremView::gOn(), kSideA);
    EXPECT_EQ(rig.view->dialSide(), 0);
    // Inside the application the window keeps showing what was published.
    c.linkUp = 0;
    rig.step(false);
    EXPECT_EQ(QRVLPremView::gOn(), kSideC);
}

TEST_F(ViewTest, HoldsShowMinusInfinityForAMomentAfterASideChange) {
    c.lit = 1;
    c.refLevel = 0.5f;  // -6 dB
    c.refLen = 100;
    for (int i = 0; i < 10; ++i) rig.step();
    EXPECT_NEAR(rig.view->v2Hold(0), -6.02, 0.01);
    c.lit = 2;
    rig.step();  // the change is seen at 0 s
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rig.view->v2Hold(0), -90);
        EXPECT_EQ(holdText(rig.view->v2Hold(1)), "\u2013\u221e");
        rig.step();  // 0.05 s later each
    }
    EXPECT_EQ(rig.view->v2Hold(0), -90);  // 0.25 s after the change
    rig.step();
    rig.step();
    EXPECT_NEAR(rig.view->v2Hold(0), -6.02, 0.01);  // 0.35 s after
    // A falling level: the hold falls 0.6 dB a frame but not below the level.
    c.refLevel = 0.25f;  // -12 dB
    rig.step();
    EXPECT_NEAR(rig.view->v2Hold(0), -6.62, 0.01);
    for (int i = 0; i < 20; ++i) rig.step();
    EXPECT_NEAR(rig.view->v2Hold(1), -12.04, 0.01);
}

TEST_F(ViewTest, PetalsFadeOutAfterTheLevelStops) {
    c.lit = 1;
    c.refLevel = 1.0f;
    for (int i = 0; i < 8; ++i) rig.step();
    EXPECT_GT(rig.view->v2Lvl(), 0.97);
    c.refLevel = 0;
    for (int i = 0; i < 19; ++i) rig.step();
    EXPECT_GT(rig.view->v2Lvl(), 0.02);
    rig.step();
    EXPECT_LE(rig.view->v2Lvl(), 0.02);
}

TEST_F(ViewTest, SidePositionPeakOnlyGrows) {
    c.aPosKnown = true;
    c.aPos = 120;
    rig.step();
    c.aPos = 30;
    rig.step();
    EXPECT_EQ(rig.view->dawPeak(), 120);
}

TEST_F(ViewTest, ToolAndAnalyzerRectanglesFollowThePanel) {
    rig.step();
    EXPECT_EQ(rig.view->toolRect(0), (Rect {22, 324, 141, 56}));
    EXPECT_EQ(rig.view->toolRect(3), (Rect {457, 324, 141, 56}));
    EXPECT_TRUE(rig.view->toolRect(4).empty());
    EXPECT_TRUE(rig.view->listenRect().empty());
    EXPECT_EQ(rig.view->anaBar(), (Rect {22, 400, 576, 36}));
    rig.setAnalyzer(true);
    rig.step();
    EXPECT_EQ(rig.view->toolRect(4), (Rect {498, 607, 100, 40}));
    EXPECT_EQ(rig.view->listenRect(), (Rect {22, 612, 256, 30}));
    EXPECT_EQ(rig.view->bandRect(), (Rect {290, 612, 196, 30}));
    EXPECT_EQ(rig.view->anaBar(), (Rect {22, 662, 576, 36}));
    EXPECT_EQ(rig.view->anaReset().x + rig.view->anaReset().w, 598);
    EXPECT_EQ(rig.view->anaChip(0).x, 150);
    EXPECT_EQ(rig.view->anaChip(1).x, rig.view->anaChip(0).x + rig.view->anaChip(0).w + 8);
    c.blind = true;
    c.linkUp = 1;
    rig.step();
    EXPECT_TRUE(rig.view->anaChip(0).empty());  // no chips while names are hidden
}

TEST_F(ViewTest, FramesReuseWhatDoesNotChange) {
    c.lit = 1;
    c.refLevel = 1.0f;
    c.matchOn = true;
    rig.step();
    rig.step();
    const size_t glows = rig.view->kit().glows->size();
    const size_t symbols = rig.view->kit().symbols->size();
    for (int i = 0; i < 10; ++i) rig.step();
    EXPECT_EQ(rig.view->kit().glows->size(), glows);
    EXPECT_EQ(rig.view->kit().symbols->size(), symbols);
    EXPECT_TRUE(rig.view->kit().symbols->has(SymbolCache::key("music.note", white(0.97))));
    EXPECT_TRUE(rig.view->kit().symbols->has(SymbolCache::key("slider.vertical.3", white(0.6))));
}

namespace {

std::vector<unsigned char> pixels(cairo_surface_t* s) {
    const unsigned char* d = cairo_image_surface_get_data(s);
    return {d, d + static_cast<size_t>(cairo_image_surface_get_stride(s)) * cairo_image_surface_get_height(s)};
}

// Every text of the view's own, drawn at scale 1: each checked state, the
// Sync Start menu inside the plugin, every capture banner, and source names
// of the usual length.
std::vector<std::pair<std::string, ui::Text::Shortened>> shortenedTexts() {
    struct Case {
        const char* state;
        std::function<void(RefClient&)> twist;
    };
    std::vector<Case> cases;
    for (const auto& s : testui::states())
        if (s.scale == 1) cases.push_back({s.name.c_str(), nullptr});
    cases.push_back({"syncmenu", [](RefClient& c) { c.linkUp = -1; }});
    for (int code = 1; code <= 13; ++code)
        cases.push_back({"capture", [code](RefClient& c) {
                             c.capBlocked = code;
                             if (code == 9) c.standalone = true;
                             if (code == 12 || code == 13) c.linkUp = -1;
                             if (code == 13) c.linkConnects = 0;
                             if (code == 12) c.linkConnects = 3;
                         }});
    // (A box has no room for a name as long as "mpv Media Player" in any face.)
    cases.push_back({"daw", [](RefClient& c) {
                         c.setSlotName(0, "Rhythmbox");
                         c.setSlotName(1, "Firefox");
                         c.setSlotName(2, "Simulated DAW");
                     }});
    std::vector<std::pair<std::string, ui::Text::Shortened>> out;
    for (const Case& k : cases) {
        const testui::State* s = testui::findState(k.state);
        testui::Rig rig;
        rig.view->kit().text.keepShortened(true);
        s->fill(*rig.client);
        if (k.twist) k.twist(*rig.client);
        rig.setAnalyzer(s->analyzer);
        rig.step();
        if (s->act) s->act(*rig.view);
        // The banners wait out their seconds of trouble; one frame then shows them.
        rig.clock.t += 0.05 * std::max(s->frames - 2, 0);
        rig.step();
        for (const auto& t : rig.view->kit().text.shortened()) out.push_back({k.state, t});
        rig.setAnalyzer(false);
    }
    return out;
}

}  // namespace

// The view's texts were laid out for a narrow interface face; the one the
// program asks for first must fit every one of them where the design left
// room.
TEST(ViewTexts, EveryOwnTextFitsWithThePreferredFace) {
    const std::string face = ui::preferredFamilies().front();
    if (!ui::familyInstalled(face)) GTEST_SKIP() << face << " is not installed (scripts/setup installs it)";
    ui::setFontFamily(face);
    std::set<std::string> cut;
    for (const auto& [state, t] : shortenedTexts())
        cut.insert(state + ": \"" + t.text + "\" needs " + std::to_string(t.needed) + ", has " + std::to_string(t.room));
    EXPECT_TRUE(cut.empty()) << "shortened with " << face << ":\n" << ::testing::PrintToString(cut);
    ui::setFontFamily("");
}

// A frame the view says it need not draw would have come out exactly as the
// last one, pixel for pixel: checked by drawing it anyway, through side
// changes, a level that comes and goes (the petals sway and fade), messages
// that expire, the blind test and the analyzer, at two scales. The meters
// read −60 dB, so that their holds settle a moment after each change.
TEST_F(ViewTest, AFrameIsSkippedOnlyWhenItWouldComeOutTheSame) {
    for (double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        testui::Rig r;
        r.client->linkUp = 0;
        r.view->setUiScale(scale);
        testui::findState("start")->fill(*r.client);
        r.client->aPeak = 0.001f;
        r.client->refLevel = 0.001f;
        r.client->dawMeter[0] = r.client->dawMeter[1] = -60.0f;
        std::vector<unsigned char> last;
        int skipped = 0, drawnAfterChange = 0;
        for (int f = 0; f < 400; ++f) {
            RefClient& rc = *r.client;
            bool changed = true;
            switch (f) {
            case 20: rc.lit = 1; break;
            case 45:
                rc.refLevel = 0.5f;
                rc.ana[2].store(testui::demoAnalysis(1));
                break;
            case 75: rc.refLevel = 0.001f; break;  // the petals fade out over some seconds
            case 230: rc.set(&RefClient::flashText, "Matched: B −3.2 dB"); break;
            case 260: r.view->flash("Nothing could be opened", 1.0); break;  // and goes after 20 frames
            case 320: rc.blind = true; break;
            case 350: r.setAnalyzer(true); break;
            default: changed = false;
            }
            r.clock.t += 0.05;
            rc.publishedAt = r.clock.steady();
            const bool due = r.view->tick();
            if (changed && due) ++drawnAfterChange;
            const int w = static_cast<int>(r.view->frameWidth()), h = static_cast<int>(r.view->frameHeight());
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
            cairo_t* cr = cairo_create(s);
            r.view->drawScaled(cr, w, h);
            cairo_destroy(cr);
            cairo_surface_flush(s);
            std::vector<unsigned char> now = pixels(s);
            cairo_surface_destroy(s);
            if (!due) {
                ASSERT_EQ(now, last) << "frame " << f << " was skipped but would have changed";
                ++skipped;
            }
            last = std::move(now);
        }
        r.setAnalyzer(false);
        EXPECT_EQ(drawnAfterChange, 7) << "every change is drawn";
        EXPECT_GT(skipped, 200) << "a view at rest is not drawn again";
    }
}
