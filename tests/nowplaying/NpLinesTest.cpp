/*
 * Checks the tab-separated lines by which the now-playing helper reports players, and the choice
 * of the active application. The line functions return plain strings, so no player, bus or process
 * is needed, and one case feeds them into the real client to hold writer and reader together. The
 * tracker keeps its state between passes, so the order of the passes in its test matters.
 */
#include <gtest/gtest.h>

#include "nowplaying/NpLines.h"
#include "sources/RefNowPlaying.h"
#include "support/FakeLoop.h"

namespace qrvl {
namespace {

// Position and length have three decimals and the rate two, so 12.3456 becomes 12.346. Tab,
// newline and the control byte each turn into one space, and the invalid byte \xff into U+FFFD; a
// raw tab or newline would split the field or the line.
TEST(NpLines, StateLinesHaveSixFieldsWhateverTheTitle) {
    EXPECT_EQ(np::stateLine("mpv", 12.3456, 1, 30, "Song"), "I\tmpv\t12.346\t1.00\t30.000\tSong\n");
    EXPECT_EQ(np::stateLine("mpv", 0, 0, 0, ""), "I\tmpv\t0.000\t0.00\t0.000\t\n");
    EXPECT_EQ(np::stateLine("mpv", 1, 1, 2, "A\tB\nC\x01"), "I\tmpv\t1.000\t1.00\t2.000\tA B C \n");
    EXPECT_EQ(np::stateLine("mpv", 1, 1, 2, "bad \xff"), "I\tmpv\t1.000\t1.00\t2.000\tbad \xef\xbf\xbd\n");
    EXPECT_EQ(np::activeLine(""), "A\t\n");
    EXPECT_EQ(std::string(np::kEndLine), "E\n");
    EXPECT_EQ(std::string(np::kNoMediaLine), "err nomr\n");
}

// What the helper prints is what the client reads, title and all.
TEST(NpLines, TheClientReadsWhatTheHelperWrites) {
    test::FakeClock clock;
    RefNowPlaying::Options o;
    o.clock = &clock;
    o.resource = [](const std::string&) { return std::string(); };
    RefNowPlaying client(o);
    std::string buffer;
    client.consume(buffer, np::stateLine("org.example.Player", 10, 1, 200, "Title\twith tab"));
    client.consume(buffer, np::activeLine("org.example.Player") + np::kEndLine);
    auto e = client.entry("org.example.Player");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->elapsed, 10);
    EXPECT_DOUBLE_EQ(e->rate, 1);
    EXPECT_DOUBLE_EQ(e->duration, 200);
    EXPECT_EQ(e->title, "Title with tab");
}

TEST(NpLines, DiagnosticLines) {
    EXPECT_EQ(np::clientLine("org.mpris.MediaPlayer2.mpv", "", "mpv", true),
              "C\torg.mpris.MediaPlayer2.mpv\t-\tmpv\treq=1\n");
    std::string longText;
    for (int i = 0; i < 1000; ++i) longText += "\xc3\xa9";  // 1000 two-byte characters
    std::string k = np::dumpLine("mpv", longText + "\nmore");
    // The limit counts characters, not bytes: 900 times 2 bytes is 1800, plus the newline. No
    // character is cut in half.
    EXPECT_EQ(k.size(), std::string("K\tmpv\t").size() + 1800 + 1);  // 900 characters, whole
    // Empty values get a placeholder, so the fields keep their places: "-" for the error, "nil"
    // for the type. The error text is cut at 80.
    EXPECT_EQ(np::resultLine("mpv", "a{sv}", 15, ""), "D\tmpv\tinfo=a{sv}\tkeys=15\terr=-\n");
    EXPECT_EQ(np::resultLine("mpv", "", 0, std::string(100, 'x')),
              "D\tmpv\tinfo=nil\tkeys=0\terr=" + std::string(80, 'x') + "\n");
}

TEST(NpLines, TheActiveApplicationIsTheOneThatPlayedMostRecently) {
    np::ActiveTracker t;
    using S = np::ActiveTracker::Seen;
    t.pass({{"a", false}, {"b", false}});
    EXPECT_EQ(t.active(), "");  // nothing has played yet
    t.pass({{"a", true}, {"b", false}});
    EXPECT_EQ(t.active(), "a");
    t.pass({{"a", true}, {"b", true}});
    EXPECT_EQ(t.active(), "b");  // started later
    t.pass({{"a", true}, {"b", true}});
    EXPECT_EQ(t.active(), "b");
    // b stops while a is still playing, so a takes over again although b started later.
    t.pass({{"a", true}, {"b", false}});
    EXPECT_EQ(t.active(), "a");
    t.pass({{"a", false}, {"b", false}});
    EXPECT_EQ(t.active(), "a");  // the last one that played
    t.pass(std::vector<S> {});
    EXPECT_EQ(t.active(), "a");
    // Two players of one application: it plays while either does.
    t.pass({{"web", false}, {"web", true}});
    EXPECT_EQ(t.active(), "web");
}

}  // namespace
}  // namespace qrvl
