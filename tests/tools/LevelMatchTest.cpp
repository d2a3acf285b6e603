/*
 * Checks the loudness held for each side, the summary line made from it, and the rule that sends
 * playback back to a loop's start. A held level and its count of readings travel together: both
 * decide whether a side counts as measured, and so whether the summary can name it.
 */
#include <gtest/gtest.h>

#include "tools/LevelMatch.h"
#include "tools/LoopRule.h"

namespace qrvl {
namespace {

TEST(LevelHold, TheFirstReadingsOnlyCountAndLaterOnesMoveTwoPercent) {
    double held = -200;
    int ticks = 0;
    for (int i = 0; i < 25; ++i) RefHoldStep(held, ticks, -14);
    EXPECT_EQ(held, -200);
    EXPECT_EQ(ticks, 25);
    // The 26th reading is taken whole, from -200 straight to -14. The next moves the level by 2 %
    // of the gap: -14 + 0.02 * 10 = -13.8.
    RefHoldStep(held, ticks, -14);
    EXPECT_EQ(held, -14);
    RefHoldStep(held, ticks, -4);
    EXPECT_DOUBLE_EQ(held, -13.8);
    // Silence (at or below the gate) and "no level" are no readings.
    for (double v : {-70.0, -75.0, -200.0}) RefHoldStep(held, ticks, v);
    EXPECT_DOUBLE_EQ(held, -13.8);
    EXPECT_EQ(ticks, 27);

    struct Case {
        double held;
        int ticks;
        bool measured;
    };
    // Both limits must be met: at least 100 readings, and a level above -100, with -100 itself too
    // low.
    for (Case c : {Case {-14, 100, true}, Case {-14, 99, false}, Case {-100, 500, false}, Case {-99.9, 100, true}})
        EXPECT_EQ(RefMeasured(c.held, c.ticks), c.measured) << c.held << " " << c.ticks;
}

TEST(LevelMatch, TheSummaryNamesTheLoudestAndTheOthersBelowIt) {
    const std::array<int, 3> straight {0, 1, 2};
    struct Case {
        std::array<double, 3> held;
        std::array<int, 3> ticks;
        bool on, blind;
        std::array<int, 3> map;
        const char* text;
    };
    // Differences are taken from the loudest side: -14 - (-9) = -5.0 for A. With fewer than two
    // sides measured there is nothing to compare, so the text asks for playback or says that
    // measuring is under way.
    const Case cases[] = {
        {{-14, -9, -11}, {100, 100, 100}, false, false, straight, "B loudest · A -5.0 · C -2.0"},
        {{-14, -9, -11}, {100, 100, 100}, true, false, straight, "Matched · B loudest · A -5.0 · C -2.0"},
        {{-12, -12, -200}, {100, 100, 0}, false, false, straight, "A loudest · B 0.0"},  // a tie: the earlier side
        {{-200, -200, -200}, {0, 0, 0}, false, false, straight, "Play two sides"},
        {{-200, -200, -200}, {0, 0, 0}, true, false, straight, "Measuring…"},
        {{-14, -9, -200}, {100, 50, 0}, false, false, straight, "Measuring…"},
        // Blind: tiles name the sides, in tile order (tile 1 is C, 2 is A, 3 is B).
        {{-14, -9, -11}, {100, 100, 100}, true, true, {2, 0, 1}, "Matched · 3 loudest · 1 -2.0 · 2 -5.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RefMatchSummary(HeldLevels {c.held, c.ticks}, c.on, c.blind, c.map), c.text) << c.text;
}

TEST(LoopRule, AReadPastTheEndOrWellBeforeTheStartJumpsBack) {
    struct Case {
        double pos;
        bool due;
    };
    // With a loop from 30 to 40 the end itself is due. A position up to a second before the start
    // is left to play into the loop; 28.9 is too far back.
    for (Case c : {Case {40.2, true}, Case {40.0, true}, Case {39.9, false}, Case {29.5, false}, Case {29.0, false},
                   Case {28.9, true}, Case {35, false}})
        EXPECT_EQ(RefLoopDue(c.pos, 30, 40), c.due) << c.pos;
    EXPECT_TRUE(RefLoopInForce(true, 30, 40));
    // An empty loop is not in force, even when switched on.
    EXPECT_FALSE(RefLoopInForce(true, 40, 40));
    EXPECT_FALSE(RefLoopInForce(false, 30, 40));
}

}  // namespace
}  // namespace qrvl
