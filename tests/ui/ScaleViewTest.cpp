#include <gtest/gtest.h>

#include "ui/ScaleView.h"

namespace qrvl {
namespace {

TEST(ScaleView, ScalesUniformlyAndCentresTheDesign) {
    struct Case {
        double w, h, dw, dh;
        double scale, ox, oy;
        bool scaled;
    } cases[] = {
        {620, 456, 620, 456, 1.0, 0, 0, true},
        {1240, 456, 620, 456, 1.0, 310, 0, true},     // twice as wide: scale 1, equal margins
        {310, 228, 620, 456, 0.5, 0, 0, true},        // half size: fills exactly
        {930, 999, 620, 666, 1.5, 0, 0, true},
        {1000, 999, 620, 666, 1.5, 23.333333, 0, true},
        {620, 1000, 620, 718, 1.0, 0, 141, true},     // taller than wide
        {620, 456, 0, 0, 1.0, 0, 0, false},           // design not set: 1:1
        {0, 456, 620, 456, 1.0, 0, 0, false},
    };
    for (const Case& c : cases) {
        ScaleView::Fit f = ScaleView::fit(c.w, c.h, c.dw, c.dh);
        EXPECT_EQ(f.scaled, c.scaled) << c.w << "x" << c.h;
        EXPECT_NEAR(f.scale, c.scale, 1e-9) << c.w << "x" << c.h;
        EXPECT_NEAR(f.originX, c.ox, 1e-5) << c.w << "x" << c.h;
        EXPECT_NEAR(f.originY, c.oy, 1e-5) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace qrvl
