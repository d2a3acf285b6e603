#include <gtest/gtest.h>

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
    s.refBand = {-20, -18.25, -30};
    s.slotPos = {12.345, -1};
    s.slotLen = {200, 0};
    s.loopOn = {1, 0};
    s.loopA = {30, 0};
    s.loopB = {40, 0};
    s.display = "Spotify";
    EXPECT_EQ(RefLineS(s),
              "S 1 12.35 200.00 1 0 0 -14.0 -20.0 -18.2 -30.0 12.35 200.00 -1.00 0.00 1 30.00 40.00 0 0.00 0.00\tSpotify");
    EXPECT_EQ(RefLineV(0.25), "V 0.250");
    EXPECT_EQ(RefLineU({-14, -200, -9.96}), "U -14.0 -200.0 -10.0");
    EXPECT_EQ(RefLineZ(-1, 0, 1, 2, "Matched · B loudest", "Loop on"), "Z -1 0 1 2\tMatched · B loudest\tLoop on");
    EXPECT_EQ(RefLineG(1.0), "G 1.0000");
    EXPECT_EQ(RefLineG(0.501187), "G 0.5012");
    EXPECT_EQ(RefLineW(41), "W 41");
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

TEST(StateLines, LongTextsAreCutAtTheirByteLimitsEvenInsideACharacter) {
    SValues s;
    s.display = std::string(700, 'x');
    EXPECT_EQ(RefLineS(s).size(), kMaxS);
    std::string notes = "x";  // so that the limit falls inside a character
    for (int i = 0; i < 400; ++i) notes += "é";  // two bytes each
    EXPECT_EQ(RefLineK(notes, "", "").size(), kMaxK);
    EXPECT_EQ(RefLineK(notes, "", "").back(), '\xC3');  // half a character, as intended
    EXPECT_EQ(RefLineN(notes, notes, "").size(), kMaxN);
    EXPECT_EQ(RefLineZ(0, 0, 0, 0, notes, notes).size(), kMaxZ);
    EXPECT_EQ(RefLineD(std::string(2000, 'd')).size(), kMaxD);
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
    EXPECT_EQ(RefLineK("a\tb", "c\r", "d"), "K\ta b\tc \td");
}

}  // namespace
}  // namespace qrvl
