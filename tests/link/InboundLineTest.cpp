/*
 * Feeds single lines from a plugin to RefScanLine and checks the kind it reports and the fields it
 * fills. Numbers are read with the tolerance of scanf, so trailing junk passes, but a line lacking
 * a required number is Unreadable. The status line is the exception: its first three numbers are
 * required, and later ones may be absent and then keep their defaults. RefIsUtf8 is checked
 * separately on raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "link/InboundLine.h"

namespace qrvl {
namespace {

using K = InboundLine;

TEST(InboundLine, KindsAreRecognisedWithTheCLibrarysLeniency) {
    struct Case {
        const char* line;
        InboundLine::Kind kind;
        int side;
    } cases[] = {
        {"X menu 1", K::Command, 0},
        {"X", K::Unreadable, 0},
        {"Xmenu 1", K::Unreadable, 0},
        {"T 1", K::Toggle, 1},
        {"T1", K::Toggle, 1},           // a space matches no white space too
        {"T   -7 junk", K::Toggle, -7},  // trailing text is ignored
        {"T x", K::Unreadable, 0},
        {"J 2 30.5", K::Seek, 2},
        {"J 2", K::Unreadable, 0},
        {"L 1 1 30 40", K::Loop, 1},
        {"L 1 1 30", K::Unreadable, 0},
        {"P 1.5 1 7", K::Status, 0},
        {"P 1.5 1", K::Unreadable, 0},
        {"P abc 1 7", K::Unreadable, 0},
        {"", K::Unreadable, 0},
        {"Q 1 2 3", K::Unreadable, 0},
        {"p 1 1 1", K::Unreadable, 0},
    };
    for (const Case& c : cases) {
        InboundLine l = RefScanLine(c.line);
        EXPECT_EQ(l.kind, c.kind) << c.line;
        // The side is compared for toggles, seeks and loops alone; the 0 in the other rows is a
        // filler that says nothing about the result.
        if (l.kind != K::Unreadable && l.kind != K::Command && l.kind != K::Status) {
            EXPECT_EQ(l.side, c.side) << c.line;
        }
    }
    EXPECT_STREQ(RefScanLine("X menu 1").rest, "menu 1");
    InboundLine loop = RefScanLine("L 3 0 1.25 9e1");
    // The side here is 3 and the line is still a Loop: the scan does no range check on the side,
    // so a user of the result has to.
    EXPECT_EQ(loop.on, 0);
    EXPECT_DOUBLE_EQ(loop.a, 1.25);
    EXPECT_DOUBLE_EQ(loop.b, 90);
}

TEST(InboundLine, StatusFieldsKeepTheirDefaultsAfterTheFirstOneMissing) {
    struct Case {
        const char* line;
        int n, n2, btn;
        double mixDb, high;
        float peak;
        double lufs;
        float meter2;
    } cases[] = {
        {"P 12.5 1 7", 3, 0, -1, -200, -200, 0, -200, -200},
        {"P 12.5 1 7 2", 4, 0, 2, -200, -200, 0, -200, -200},
        {"P 12.5 1 7 2 -18.5 -20 -21 -30", 8, 0, 2, -18.5, -30, 0, -200, -200},
        {"P 12.5 1 7 2 -18.5 -20 -21 -30 0.7", 8, 1, 2, -18.5, -30, 0.7f, -200, -200},
        {"P 12.5 1 7 2 -18.5 -20 -21 -30 0.7 -14.2 -9 -8", 8, 4, 2, -18.5, -30, 0.7f, -14.2, -8},
        {"P 12.5 1 7 2 -18.5 x -21 -30 0.7 -14.2 -9 -8", 5, 0, 2, -18.5, -200, 0, -200, -200},
        {"P 12.5 1 7 2 -18.5 -20 -21 -30 0.7 loud", 8, 1, 2, -18.5, -30, 0.7f, -200, -200},
    };
    for (const Case& c : cases) {
        InboundLine l = RefScanLine(c.line);
        ASSERT_EQ(l.kind, K::Status) << c.line;
        EXPECT_EQ(l.n, c.n) << c.line;
        // n counts the first eight numbers and n2 the four after them. With "x" in sixth place n
        // stops at 5 and n2 stays 0, although readable numbers follow: nothing after a gap is
        // picked up.
        EXPECT_EQ(l.n2, c.n2) << c.line;
        EXPECT_DOUBLE_EQ(l.pos, 12.5);
        EXPECT_EQ(l.play, 1);
        EXPECT_EQ(l.seq, 7);
        EXPECT_EQ(l.btn, c.btn) << c.line;
        EXPECT_DOUBLE_EQ(l.mixDb, c.mixDb) << c.line;
        EXPECT_DOUBLE_EQ(l.high, c.high) << c.line;
        EXPECT_FLOAT_EQ(l.peak, c.peak) << c.line;
        EXPECT_DOUBLE_EQ(l.lufs, c.lufs) << c.line;
        EXPECT_FLOAT_EQ(l.meter2, c.meter2) << c.line;
    }
}

TEST(InboundLine, Utf8IsCheckedStrictly) {
    struct Case {
        const char* bytes;
        bool ok;
    } cases[] = {
        {"pick 1 2", true},     {"Ünïcødé · “x”", true}, {"\xF0\x9F\x8E\xB5", true},
        {"\xC3", false},        {"\xC0\xAF", false},     {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false}, {"\xFF", false},
        {"a\x80", false},
    };
    // The refused rows are a lead byte without its continuation, overlong forms, a surrogate, a
    // code point above U+10FFFF, a byte that can't occur and a stray continuation byte.
    for (const Case& c : cases) EXPECT_EQ(RefIsUtf8(c.bytes, std::strlen(c.bytes)), c.ok) << c.bytes;
}

}  // namespace
}  // namespace qrvl
