/*
 * Pins the text of the link's state lines: a kind letter, numbers, then texts that each follow a
 * tab. Most tests fill plain values or a value struct, call one RefLine function and compare the
 * returned string, so no test depends on another. The analysis line is also written by RefFormatY
 * into buffers of many sizes and held against a printf model. The last tests cover the byte limits
 * and the control characters that could split a line or a field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "link/StateLines.h"

namespace qrvl {
namespace {

TEST(StateLines, FormatsAreExact) {
    SValues s;
    s.lit = 1;
    s.refPos = 12.345;
    s.refLen = 200;
    s.refPlaying = 1;
    s.refDb = -14.04;
    // −18.25 is exact in binary, so one decimal is a true tie and goes to the even digit, −18.2.
    // 12.345 is stored slightly high and becomes 12.35.
    s.refBand = {-20, -18.25, -30};
    s.slotPos = {12.345, -1};
    s.slotLen = {200, 0};
    s.loopOn = {1, 0};
    s.loopA = {30, 0};
    s.loopB = {40, 0};
    s.display = "Spotify";
    // Slots go out one after the other, not array by array: 12.35 200.00 then −1.00 0.00, and the
    // loops as 1 30.00 40.00 then 0 0.00 0.00. The two zeros after refPlaying are fields left at
    // their defaults.
    EXPECT_EQ(RefLineS(s),
              "S 1 12.35 200.00 1 0 0 -14.0 -20.0 -18.2 -30.0 12.35 200.00 -1.00 0.00 1 30.00 40.00 0 0.00 0.00\tSpotify");
    EXPECT_EQ(RefLineV(0.25), "V 0.250");
    EXPECT_EQ(RefLineU({-14, -200, -9.96}), "U -14.0 -200.0 -10.0");
    EXPECT_EQ(RefLineZ(-1, 0, 1, 2, "Matched · B loudest", "Loop on"), "Z -1 0 1 2\tMatched · B loudest\tLoop on");
    EXPECT_EQ(RefLineG(1.0), "G 1.0000");
    EXPECT_EQ(RefLineG(0.501187), "G 0.5012");
    EXPECT_EQ(RefLineW(41), "W 41");
    // An empty text keeps its tab, so the number of fields stays fixed.
    EXPECT_EQ(RefLineD(""), "D\t");
    EXPECT_EQ(RefLineM(4, 3), "M 4 3");
    EXPECT_EQ(RefLineK("Your DAW", "?", "?"), "K\tYour DAW\t?\t?");
    EXPECT_EQ(RefLineN("", "", ""), "N\t\t\t");
    EXPECT_EQ(RefLineO(1, -1, {"Spotify", "Audio File (WAV, MP3, AIFF…)…"}),
              "O 1 -1\tSpotify\tAudio File (WAV, MP3, AIFF…)…");
}

TEST(StateLines, TheAnalysisLineCarriesSixtyFourBandsRaisedToMinus200) {
    RefClient::AnaValues a;
    a.value = {-14.04f, -12.0f, -1.06f, 13.0f, 6.5f};
    for (int i = 0; i < RefClient::kBands; ++i) a.band[i] = i == 0 ? -250.0f : -40.4f;
    std::string y = RefLineY(2, 1, a);
    EXPECT_EQ(y.rfind("Y 2 1 -14.0 -12.0 -1.1 13.0 6.5 -200 -40 -40", 0), 0u);
    int bands = 0;
    for (std::size_t p = y.find(" -40"); p != std::string::npos; p = y.find(" -40", p + 1)) ++bands;
    EXPECT_EQ(bands, 63);
    EXPECT_LT(y.size(), kYBuffer);
}

TEST(StateLines, WideBandValuesStopAtTheBufferEdge) {
    RefClient::AnaValues a;
    a.band.fill(3.0e38f);  // 40 characters each: the buffer fills before 64
    std::string y = RefLineY(1, 0, a);
    EXPECT_LE(y.size(), kYBuffer - 1);
    EXPECT_GE(y.size(), kYBuffer - 8);
}

// The analysis line as printf writes it, for every kind of value and every
// buffer size: the numbers the link carries are printf's.
TEST(StateLines, TheAnalysisLineIsWhatPrintfWrites) {
    auto printfY = [](char* buf, std::size_t size, int side, int isRef, const RefClient::AnaValues& a) {
        int n = std::snprintf(buf, size, "Y %d %d %.1f %.1f %.1f %.1f %.1f", side, isRef, a.value[0], a.value[1],
                              a.value[2], a.value[3], a.value[4]);
        std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
        // The test size > 8 must come before size - 8, which is unsigned and would wrap to a huge
        // limit for small buffers.
        for (int i = 0; i < RefClient::kBands && size > 8 && len < size - 8; ++i) {
            // NaN fails the comparison and is printed as a word, while −inf is raised to −200.
            float v = a.band[i] < -200.0f ? -200.0f : a.band[i];
            int k = std::snprintf(buf + len, size - len, " %.0f", v);
            if (k > 0) len = std::min(len + static_cast<std::size_t>(k), size - 1);
        }
        return len;
    };
    // Ties go to even, the sign of zero shows, and these come out as words.
    const float special[] = {0.5f,  1.5f,  2.5f,  -0.5f, -2.5f,  0.25f,  -0.25f, 0.05f, 0.15f, -0.0f, 0.0f, -0.4f,
                             -199.5f, -200.5f, 1e30f, -3.0e38f, std::nanf(""), -std::nanf(""), INFINITY, -INFINITY};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> level(-260.0f, 30.0f), wide(-1e7f, 1e7f);
    for (int round = 0; round < 40; ++round) {
        RefClient::AnaValues a;
        // Rounds 0 to 3 walk through the 20 special values five at a time: round 3 starts at index
        // 15 and ends at 19.
        for (int i = 0; i < RefClient::kSummary; ++i)
            a.value[i] = round < 4 ? special[(round * 5 + i) % std::size(special)] : level(rng);
        for (int i = 0; i < RefClient::kBands; ++i)
            a.band[i] = round % 3 == 0 ? special[(i + round) % std::size(special)] : round % 3 == 1 ? level(rng) : wide(rng);
        for (std::size_t size : {kYBuffer, std::size_t(1), std::size_t(2), std::size_t(9), std::size_t(30),
                                 std::size_t(61), std::size_t(200)}) {
            char want[kYBuffer], got[kYBuffer];
            std::memset(got, 'x', sizeof got);
            std::size_t n = printfY(want, size, 2, round % 2, a);
            ASSERT_EQ(RefFormatY(got, size, 2, round % 2, a), n) << "round " << round << ", size " << size;
            // Comparing n + 1 characters takes in the terminator; a missing one would show as the
            // 'x' filled in above.
            EXPECT_EQ(std::string(got, n + 1), std::string(want, n + 1)) << "round " << round << ", size " << size;
        }
    }
    char none[1] = {'x'};
    // Size 0 has no room even for a terminator, so nothing may be written. The printf model can't
    // stand in here, as its size - 1 would wrap.
    EXPECT_EQ(RefFormatY(none, 0, 1, 0, RefClient::AnaValues {}), 0u);
    EXPECT_EQ(none[0], 'x');
}

TEST(StateLines, LongTextsAreCutAtTheirByteLimitsEvenInsideACharacter) {
    SValues s;
    s.display = std::string(700, 'x');
    EXPECT_EQ(RefLineS(s).size(), kMaxS);
    std::string notes = "x";  // so that the limit falls inside a character
    for (int i = 0; i < 400; ++i) notes += "é";  // two bytes each
    EXPECT_EQ(RefLineK(notes, "", "").size(), kMaxK);
    // "K", the tab and "x" take bytes 0 to 2, so each é starts at an odd offset. With an even
    // limit the last byte kept is such a first byte.
    EXPECT_EQ(RefLineK(notes, "", "").back(), '\xC3');  // half a character, as intended
    EXPECT_EQ(RefLineN(notes, notes, "").size(), kMaxN);
    EXPECT_EQ(RefLineZ(0, 0, 0, 0, notes, notes).size(), kMaxZ);
    EXPECT_EQ(RefLineD(std::string(2000, 'd')).size(), kMaxD);
    // Each item takes 22 bytes with its tab, 4400 in all, enough to pass the limit.
    std::vector<std::string> items(200, "Some Application Name");
    std::string o = RefLineO(2, 3, items);
    EXPECT_EQ(o.size(), kMaxO);
    EXPECT_EQ(o.rfind("O 2 3\tSome Application Name\t", 0), 0u);
}

TEST(StateLines, TextsNeverBreakTheLineOrShiftItsFields) {
    // A file may be named anything, a newline included; the plugin must
    // still see one S line, not an injected line of another kind.
    SValues s;
    s.display = "mix\nG 100.0000";
    std::string line = RefLineS(s);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_NE(line.find("\tmix G 100.0000"), std::string::npos);
    // Each control character becomes one space, so the text keeps its length.
    EXPECT_EQ(RefLineK("a\tb", "c\r", "d"), "K\ta b\tc \td");
}

}  // namespace
}  // namespace qrvl
