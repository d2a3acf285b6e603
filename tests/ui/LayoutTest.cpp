/*
 * Pins down the small functions that turn playback time, levels, loudness, loop bounds and link
 * state into the text, widths and colours a view shows. No window or drawing surface is involved:
 * plain values go in and the results are compared directly. Tests with many inputs walk a table,
 * and the numeric ones stream the input so that a failure names its row. The tests share no state
 * and can run in any order; only the level smoothing carries a value from one call to the next.
 */
#include <gtest/gtest.h>

#include "ui/Kit.h"
#include "ui/Layout.h"

#include <cmath>

using namespace qrvl::ui;

// Seconds are cut, not rounded: 59.99 stays "0:59" and 3599.5 stays "59:59". Hours appear from
// 3600 on, and the size, taken from the text alone, then drops from 17 to 13. A negative position
// gives dashes.
TEST(Layout, DialTimesAndSizes) {
    struct Case {
        double pos;
        const char* text;
        double size;
    } cases[] = {
        {3725, "1:02:05", 13}, {65, "1:05", 17},  {-1, "\u2013:\u2013\u2013", 17}, {0, "0:00", 17},
        {59.99, "0:59", 17},   {3599.5, "59:59", 17}, {3600, "1:00:00", 13},      {36000, "10:00:00", 13},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timeText(c.pos), c.text) << c.pos;
        EXPECT_EQ(dialTimeSize(timeText(c.pos)), c.size) << c.pos;
    }
}

// The clip flag looks at the value, not the text: -0.1 already clips and -0.2 does not. Positive
// holds read "0.0", and from -60 down the figure becomes minus infinity.
TEST(Layout, HoldReadoutAndClipColour) {
    struct Case {
        double hold;
        const char* text;
        bool clip;
    } cases[] = {
        {0.3, "0.0", true},     {-0.1, "-0.1", true},  {-0.2, "-0.2", false},        {-12.44, "-12.4", false},
        {-59.9, "-59.9", false}, {-60, "\u2013\u221e", false}, {-90, "\u2013\u221e", false},
        {-0.04, "0.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holdText(c.hold), c.text) << c.hold;
        EXPECT_EQ(holdClips(c.hold), c.clip) << c.hold;
    }
}

// A steady tone's PLR (true peak minus integrated) lands a hair below zero.
TEST(Layout, FiguresNeverReadMinusZero) {
    // Rounding -0.04 to one decimal would otherwise keep its sign and print "-0.0"; -0.06 rounds
    // to a real -0.1 and keeps it.
    struct Case {
        double v;
        const char* text;
    } cases[] = {{-0.0, "0.0"}, {-0.04, "0.0"}, {0.04, "0.0"}, {-0.06, "-0.1"}, {-12.44, "-12.4"}, {3.26, "3.3"}};
    for (const auto& c : cases) EXPECT_EQ(tenths(c.v), c.text) << c.v;
    EXPECT_EQ(lufsText(-0.01, false), "0.0 LUFS");
}

// The fill is linear from -36 to 0, so -18 fills (36 - 18) / 36, half the track. At -35.9 that
// would be about 0.3 units, which is raised to 3; above 0 it stops at the full track.
TEST(Layout, LoudnessReadoutAndBarFill) {
    const double track = 326.0 / 3 - 4;  // a tile's bar
    struct Case {
        double lufs;
        const char* text;
        double fill;
    } cases[] = {
        {-18, "-18.0 LUFS", track / 2},
        {-100, "-100.0 LUFS", 0},  // shown, but no fill
        {-100.5, "\u2013 LUFS", 0},
        {-200, "\u2013 LUFS", 0},
        {-35.9, "-35.9 LUFS", 3},  // the stub
        {-36, "-36.0 LUFS", 3},
        {0, "0.0 LUFS", track},
        {2.5, "2.5 LUFS", track},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lufsText(c.lufs, false), c.text) << c.lufs;
        EXPECT_NEAR(lufsFillWidth(track, c.lufs), c.fill, 1e-9) << c.lufs;
    }
    // With the flag set, even a valid loudness is replaced by the dash.
    EXPECT_EQ(lufsText(-9.4, true), "\u2013 LUFS");
}

TEST(Layout, LoopRegionIsAtLeastFourUnits) {
    // A loop from 10 s to 10.5 s of a 100 s song on a 100 2/3 slider.
    const double W = 326.0 / 3 - 8;
    // Half a second of 100 is about 0.5 units here, so the width is raised to 4 while the start
    // stays put.
    Span s = loopRegion(100, W, 10, 10.5, 100);
    EXPECT_NEAR(s.x, 100 + W * 0.1, 1e-9);
    EXPECT_EQ(s.w, 4);
    s = loopRegion(100, W, 20, 70, 100);
    EXPECT_NEAR(s.w, W / 2, 1e-9);
    // Ends past the song are held to the strip.
    s = loopRegion(100, W, 90, 400, 100);
    EXPECT_NEAR(s.x + s.w, 100 + W, 1e-9);
}

// The hint has a shorter wording for narrow sliders. With the flag set a time takes its place: 214
// s is 3 * 60 + 34.
TEST(Layout, SideASliderRightLabel) {
    const double W = 326.0 / 3 - 8;  // 100 2/3, the slider in this layout
    EXPECT_EQ(aSliderRightLabel(0, false, W, 0), "set in DAW");
    EXPECT_EQ(aSliderRightLabel(0, false, 200, 0), "move it in your DAW");
    EXPECT_EQ(aSliderRightLabel(0, true, W, 180), "");
    EXPECT_EQ(aSliderRightLabel(214, true, W, 214), "3:34");
}

TEST(Layout, LevelSmoothing) {
    EXPECT_EQ(dialLevelTarget(0), 0);
    EXPECT_EQ(dialLevelTarget(0.0001), 0);
    EXPECT_NEAR(dialLevelTarget(1), 1, 1e-12);
    // -27 dB maps to the middle of the dial's range.
    EXPECT_NEAR(dialLevelTarget(std::pow(10, -27 / 20.0)), 0.5, 1e-9);
    // Falling from full scale: at or below 0.02 (no petals) after 20 frames, not before.
    double v = 1;
    // Each result is fed back as the next frame's start, so the count depends on the fall rate
    // alone.
    int frames = 0;
    while (v > 0.02) v = smoothLevel(v, 0), ++frames;
    EXPECT_EQ(frames, 20);
    // Rising: within 3 % of the target after 4 frames.
    v = 0;
    for (int i = 0; i < 4; ++i) v = smoothLevel(v, 1);
    EXPECT_GT(v, 0.97);
}

TEST(Layout, ToolTexts) {
    EXPECT_EQ(syncDetail(-1), "Choose who leads");
    EXPECT_EQ(syncDetail(0), "A leads");
    EXPECT_EQ(syncDetail(2), "C leads");
    // An index past the last side is held to C.
    EXPECT_EQ(syncDetail(7), "C leads");
    EXPECT_EQ(stripMatched("Matched \u00b7 B \u22122.7"), "B \u22122.7");
    EXPECT_EQ(stripMatched("Same loudness"), "Same loudness");
    EXPECT_EQ(listenSelected(0, false), 0);
    EXPECT_EQ(listenSelected(0, true), 1);
    EXPECT_EQ(listenSelected(3, true), 3);
}

// Without fresh data or a link, a plugin view falls back to side A whatever is lit. Blind mode
// hides only the colour: the side returned is still the lit one.
TEST(Layout, DisplayedSideAndColour) {
    struct Case {
        bool fresh, standalone;
        int linkUp, lit;
        bool blind;
        int side;
        std::uint32_t colour;
        bool hidden;
    } cases[] = {
        {true, false, 1, 2, false, 2, kSideC, false},
        {true, false, 0, 1, false, 1, kSideB, false},
        {false, false, 0, 1, false, 1, kSideB, false},   // the application's own window
        {false, false, -1, 2, false, 0, kSideA, false},  // plugin view, nothing published
        {false, false, -1, 2, true, 0, kSideA, true},
        {true, false, 1, 1, true, 1, kSideA, true},      // blind: A's blue
        {false, true, -1, 1, true, 1, kSideB, false},    // stand-alone never hides
    };
    for (const auto& c : cases) {
        Display d = displayFor(c.fresh, c.standalone, c.linkUp, c.lit, c.blind);
        EXPECT_EQ(d.side, c.side);
        EXPECT_EQ(d.colour, c.colour);
        EXPECT_EQ(d.hidden, c.hidden);
    }
}

TEST(Layout, RoundingHalvesAwayFromZero) {
    EXPECT_EQ(roundHalfAway(273.6), 274);
    EXPECT_EQ(roundHalfAway(1076.5), 1077);
    // Rounding to even, or adding a half and flooring, would give -2.
    EXPECT_EQ(roundHalfAway(-2.5), -3);
}
