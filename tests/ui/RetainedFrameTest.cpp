#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ui/RetainedFrame.h"
#include "ui/ScaleView.h"
#include "support/MovingView.h"

namespace qrvl {
namespace {

using test::MovingView;

using test::paintedWhole;

// Pixels (colour only: an RGB24 frame's fourth byte means nothing) that
// differ between two surfaces of one size, counted where `inside` says.
template <class Where>
int differing(cairo_surface_t* a, cairo_surface_t* b, Where inside) {
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return -1;
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* pa = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(a) +
                                                                    y * cairo_image_surface_get_stride(a)) + x;
            const auto* pb = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(b) +
                                                                    y * cairo_image_surface_get_stride(b)) + x;
            if (inside(x, y) && (*pa & 0xffffff) != (*pb & 0xffffff)) ++n;
        }
    return n;
}

int differing(cairo_surface_t* a, cairo_surface_t* b) {
    return differing(a, b, [](int, int) { return true; });
}

bool covers(const std::vector<PixelRect>& rects, int x, int y) {
    for (const PixelRect& r : rects)
        if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return true;
    return false;
}

// Frame after frame, the kept frame holds what a whole paint gives, and
// only the rectangles it reports differ from the frame before: for windows
// that fit the design, letterbox it either way or are not a whole multiple
// of it, at one and two device pixels a pixel, in both formats.
TEST(RetainedFrame, HoldsWhatAWholePaintGivesAndReportsEveryChangedPixel) {
    struct Case {
        int w, h, scale;
        bool opaque;
    } cases[] = {
        {100, 80, 1, false}, {150, 80, 1, true}, {100, 130, 1, false},
        {137, 97, 1, true},  {100, 80, 2, false}, {151, 93, 2, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.scale) +
                                 (c.opaque ? ", RGB24" : ", ARGB32");
        MovingView view;
        RetainedFrame frame(c.opaque);
        std::vector<PixelRect> changed;
        frame.update(&view, c.w, c.h, c.scale, changed);
        ASSERT_EQ(changed.size(), 1u) << what;
        EXPECT_EQ(changed[0].w, c.w * c.scale) << what;
        EXPECT_EQ(changed[0].h, c.h * c.scale) << what;
        cairo_surface_t* before = paintedWhole(view, c.w, c.h, c.scale);
        EXPECT_EQ(differing(frame.surface(), before), 0) << what << ", first frame";
        for (int step = 1; step <= 4; ++step) {
            view.step = step;
            frame.update(&view, c.w, c.h, c.scale, changed);
            EXPECT_FALSE(changed.empty()) << what << ", step " << step;
            for (const PixelRect& r : changed) {
                EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= frame.deviceWidth() &&
                            r.y + r.h <= frame.deviceHeight())
                    << what << ", step " << step;
            }
            cairo_surface_t* whole = paintedWhole(view, c.w, c.h, c.scale);
            EXPECT_EQ(differing(frame.surface(), whole), 0) << what << ", step " << step;
            // What a host that presents only the reported rectangles shows
            // is the new frame.
            EXPECT_EQ(differing(before, whole, [&](int x, int y) { return !covers(changed, x, y); }), 0)
                << what << ", step " << step;
            cairo_surface_destroy(before);
            before = whole;
        }
        cairo_surface_destroy(before);
        // Nothing moved: nothing to present.
        frame.update(&view, c.w, c.h, c.scale, changed);
        EXPECT_TRUE(changed.empty()) << what;
    }
}

// Of what the view draws again, only pixels that came out different are
// reported: drawing the same again reports nothing, and each rectangle is
// the box of its differing pixels (every edge of it holds one).
TEST(RetainedFrame, ReportsOnlyWhatCameOutDifferent) {
    for (int scale : {1, 2}) {
        MovingView view;
        RetainedFrame frame;
        std::vector<PixelRect> changed;
        frame.update(&view, 100, 80, scale, changed);
        view.drawn = -3;  // the view draws the boxes of another step again, with the same pixels
        frame.update(&view, 100, 80, scale, changed);
        EXPECT_TRUE(changed.empty()) << scale;

        cairo_surface_t* before = paintedWhole(view, 100, 80, scale);
        view.step = 2;
        frame.update(&view, 100, 80, scale, changed);
        cairo_surface_t* after = paintedWhole(view, 100, 80, scale);
        ASSERT_FALSE(changed.empty()) << scale;
        auto differs = [&](int x, int y) {
            return differing(before, after, [&](int px, int py) { return px == x && py == y; }) > 0;
        };
        for (const PixelRect& r : changed) {
            bool top = false, bottom = false, left = false, right = false;
            for (int x = r.x; x < r.x + r.w; ++x) top |= differs(x, r.y), bottom |= differs(x, r.y + r.h - 1);
            for (int y = r.y; y < r.y + r.h; ++y) left |= differs(r.x, y), right |= differs(r.x + r.w - 1, y);
            EXPECT_TRUE(top && bottom && left && right) << scale << ": " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        }
        EXPECT_EQ(differing(frame.surface(), after), 0) << scale;
        EXPECT_EQ(differing(before, after, [&](int x, int y) { return !covers(changed, x, y); }), 0) << scale;
        cairo_surface_destroy(before);
        cairo_surface_destroy(after);
    }
}

// A new size, scale or design size, and invalidate(), draw the whole frame
// again, letterbox included.
TEST(RetainedFrame, DrawsEverythingAgainAfterANewSizeScaleOrDesign) {
    MovingView view;
    RetainedFrame frame;
    std::vector<PixelRect> changed;
    auto wholeAgain = [&](int w, int h, int scale) {
        frame.update(&view, w, h, scale, changed);
        if (changed.size() != 1 || changed[0].w != w * scale || changed[0].h != h * scale) return false;
        cairo_surface_t* whole = paintedWhole(view, w, h, scale);
        const bool same = differing(frame.surface(), whole) == 0;
        cairo_surface_destroy(whole);
        return same;
    };
    EXPECT_TRUE(wholeAgain(100, 80, 1));
    EXPECT_TRUE(wholeAgain(160, 80, 1));
    EXPECT_TRUE(wholeAgain(160, 80, 2));
    view.height = 120;  // the analyzer opened
    EXPECT_TRUE(wholeAgain(160, 80, 2));
    frame.invalidate();
    EXPECT_TRUE(wholeAgain(160, 80, 2));
    // No view: the background alone; an empty window: nothing at all.
    frame.update(nullptr, 50, 40, 1, changed);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(frame.surface())) & 0xffffff,
              0x07090du);
    frame.update(&view, 0, 40, 1, changed);
    EXPECT_TRUE(changed.empty());
}

TEST(RetainedFrame, ClipsRectanglesToTheFrameAndDropsEmptyOnes) {
    std::vector<PixelRect> rects {{-5, -5, 10, 10}, {95, 70, 20, 20}, {120, 0, 5, 5}, {10, 10, 0, 4}, {3, 4, 5, 6}};
    clipRects(rects, 100, 80);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(std::vector<int>({rects[0].x, rects[0].y, rects[0].w, rects[0].h}), std::vector<int>({0, 0, 5, 5}));
    EXPECT_EQ(std::vector<int>({rects[1].x, rects[1].y, rects[1].w, rects[1].h}), std::vector<int>({95, 70, 5, 10}));
    EXPECT_EQ(std::vector<int>({rects[2].x, rects[2].y, rects[2].w, rects[2].h}), std::vector<int>({3, 4, 5, 6}));
}

}  // namespace
}  // namespace qrvl
