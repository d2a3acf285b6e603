// The view in its checked states against the images kept in reference/
// (each looked at before it was kept), within a small tolerance per pixel,
// and pixel probes where the layout fixes a colour.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ViewStates.h"
#include "ui/Kit.h"

using namespace qrvl;
using testui::Pixel;

namespace {

// The reference images were drawn with Lato, the face the view asks for
// first (the setup installs it); on a machine without it only the probes run.
constexpr const char* kReferenceFace = "Lato";

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface render(const std::string& state) {
    testui::Rig rig;
    const testui::State* s = testui::findState(state);
    EXPECT_NE(s, nullptr) << state;
    Surface out(rig.render(*s), cairo_surface_destroy);
    rig.setAnalyzer(false);
    return out;
}

bool near(Pixel p, int r, int g, int b, int tol = 6) {
    return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

std::string str(Pixel p) {
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b);
}

struct Screenshot : ::testing::TestWithParam<const char*> {
    static void SetUpTestSuite() {
        if (ui::familyInstalled(kReferenceFace)) ui::setFontFamily(kReferenceFace);
    }
};

}  // namespace

TEST_P(Screenshot, MatchesTheReferenceImage) {
    if (!ui::familyInstalled(kReferenceFace)) GTEST_SKIP() << kReferenceFace << " is not installed";
    const std::string name = GetParam();
    Surface got = render(name);
    const std::string path = std::string(QRVL_UI_REFERENCE_DIR) + "/" + name + ".png";
    Surface want(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(want.get()), CAIRO_STATUS_SUCCESS) << path;
    const int w = cairo_image_surface_get_width(got.get()), h = cairo_image_surface_get_height(got.get());
    ASSERT_EQ(cairo_image_surface_get_width(want.get()), w);
    ASSERT_EQ(cairo_image_surface_get_height(want.get()), h);
    // Antialiasing and blur rounding may move a few levels here and there;
    // a wrong colour or a moved element, even one as small as the status
    // dot, changes dozens of pixels by far more.
    long off = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Pixel a = testui::pixelAt(got.get(), x, y), b = testui::pixelAt(want.get(), x, y);
            int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            worst = std::max(worst, d);
            if (d > 16) ++off;
        }
    EXPECT_LE(off, 10) << name << ": " << off << " pixels differ, worst by " << worst;
    if (off > 10) {
        const std::string out = ::testing::TempDir() + "ui-" + name + ".png";
        cairo_surface_write_to_png(got.get(), out.c_str());
        ADD_FAILURE() << "drawn image kept at " << out;
    }
}

INSTANTIATE_TEST_SUITE_P(States, Screenshot,
                         ::testing::Values("start", "daw", "blind", "match", "analyzer", "scale15", "capture",
                                           "oldapp", "notplaying", "menu", "syncmenu", "standalone"));

TEST(Probes, HeaderRuleTilesAndStatusDotInTheStartState) {
    Surface s = render("start");
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), 620);
    ASSERT_EQ(cairo_image_surface_get_height(s.get()), 456);
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 300, 45), 30, 30, 34, 1)) << str(testui::pixelAt(s.get(), 300, 45));
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 300, 44), 6, 6, 7, 1));
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 300, 46), 6, 6, 7, 1));
    // Tile tops at content y 105.5 (view 117): A lit in blue, B and C outlined.
    const int top = 117;
    Pixel a = testui::pixelAt(s.get(), 306, top);
    EXPECT_TRUE(near(a, 47, 168, 255, 20)) << str(a);
    for (int x : {425, 543}) {
        Pixel p = testui::pixelAt(s.get(), x, top);
        EXPECT_TRUE(near(p, 44, 44, 49, 2)) << x << ": " << str(p);
    }
    // Waiting for the plugin: a grey dot, and no loudness fill.
    testui::Rig rig;
    testui::State once = *testui::findState("start");
    once.frames = 1;
    cairo_surface_destroy(rig.render(once));
    const ui::Rect dot = rig.view->statusDot();
    Pixel d = testui::pixelAt(s.get(), static_cast<int>(dot.x + 3.5), static_cast<int>(dot.y + 3.5));
    EXPECT_TRUE(near(d, 124, 124, 130, 2)) << str(d);
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 280, 108), 44, 44, 49, 2));
}

TEST(Probes, LoudnessOfMinus18FillsHalfTheBar) {
    Surface s = render("daw");
    // Tile A's track runs from x 254 over 104 2/3 units at view y 107..110;
    // -18 LUFS ends the fill at 306.3.
    EXPECT_GT(testui::pixelAt(s.get(), 256, 108).r, 200);
    EXPECT_GT(testui::pixelAt(s.get(), 304, 108).r, 200);
    EXPECT_LT(testui::pixelAt(s.get(), 310, 108).r, 110);
    EXPECT_LT(testui::pixelAt(s.get(), 340, 108).r, 60);
}

TEST(Probes, StatusDotTakesTheSideColourWhenConnected) {
    struct Case {
        const char* state;
        int r, g, b;
    } cases[] = {
        {"daw", 47, 168, 255},       // A on air
        {"match", 62, 219, 122},     // B on air
        {"analyzer", 255, 212, 59},  // C on air
        {"blind", 47, 168, 255},     // blind: always A's blue
    };
    for (const auto& k : cases) {
        testui::Rig rig;
        Surface s(rig.render(*testui::findState(k.state)), cairo_surface_destroy);
        const ui::Rect dot = rig.view->statusDot();
        Pixel d = testui::pixelAt(s.get(), static_cast<int>(dot.x + 3.5), static_cast<int>(dot.y + 3.5));
        EXPECT_TRUE(near(d, k.r, k.g, k.b, 2)) << k.state << ": " << str(d);
        rig.setAnalyzer(false);
    }
}

TEST(Probes, BlindTestGreysTheLitTile) {
    Surface s = render("blind");
    // Tile "2" (B) is lit with the neutral grey ring; tiles 1 and 3 outlined.
    Pixel p = testui::pixelAt(s.get(), 425, 117);
    EXPECT_TRUE(near(p, 166, 166, 172, 20)) << str(p);
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 306, 117), 44, 44, 49, 2));
    // No loudness fill under the blind test.
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 260, 108), 44, 44, 49, 2));
}

TEST(Probes, ScaledViewKeepsTheLayout) {
    Surface s = render("scale15");
    ASSERT_EQ(cairo_image_surface_get_width(s.get()), 930);
    ASSERT_EQ(cairo_image_surface_get_height(s.get()), 684);
    // The header rule at design y 45..46 covers device row 68.
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 450, 68), 30, 30, 34, 1));
    EXPECT_TRUE(near(testui::pixelAt(s.get(), 450, 66), 6, 6, 7, 1));
    // The -18 LUFS fill ends at half the bar: x 381 .. 459.5 at row 162.
    EXPECT_GT(testui::pixelAt(s.get(), 455, 162).r, 200);
    EXPECT_LT(testui::pixelAt(s.get(), 466, 162).r, 110);
}
