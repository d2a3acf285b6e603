/*
 * Pins down how a Slot turns its kind, its application and its file into what callers read:
 * identifier, label, position, length and playing state. An application's position is worked out
 * from the last poll and the time passed in, while a loaded file is asked directly, through a
 * fake. The last test checks what a switch of source clears and what it leaves alone.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sources/PlayerDoubles.h"
#include "sources/Slot.h"

namespace qrvl {
namespace {

TEST(Slot, BundlePlayerAppAndDisplayFollowTheKind) {
    test::InstalledPlayers players;
    // Only these two have a name to look up. Music is not added yet counts as a player app, while
    // VLC is added and does not, so isPlayerApp() must not depend on this list.
    players.apps.add("org.mpris.vlc", "VLC media player");
    players.apps.add("com.spotify.client", "Spotify.app");
    struct Case {
        int kind;
        std::string app, path;
        std::string bundle;
        bool playerApp;
        std::string display;
    } cases[] = {
        {3, "org.mpris.vlc", "", "", false, ""},
        {0, "", "", "com.spotify.client", true, "Spotify"},  // empty app reads as Spotify; ".app" dropped
        {0, "com.apple.Music", "", "com.apple.Music", true, "com.apple.Music"},  // unknown: the identifier
        {0, "com.apple.QuickTimePlayerX", "", "com.apple.QuickTimePlayerX", false, "com.apple.QuickTimePlayerX"},
        {0, "org.mpris.vlc", "", "org.mpris.vlc", false, "VLC media player"},
        {1, "org.mpris.vlc", "", "org.mpris.vlc", false, "VLC media player"},  // anything but 2 and 3 is an app
        {2, "org.mpris.vlc", "/music/mix v2.final.wav", "", false, "mix v2.final.wav"},
        {2, "", "", "", false, "Choose a file…"},
    };
    for (const Case& c : cases) {
        Slot s;
        s.kind = c.kind;
        s.app = c.app;
        s.filePath = c.path;
        EXPECT_EQ(s.bundle(), c.bundle) << c.kind << " " << c.app;
        EXPECT_EQ(s.isPlayerApp(), c.playerApp) << c.kind << " " << c.app;
        EXPECT_EQ(s.display(), c.display) << c.kind << " " << c.app;
    }
}

TEST(Slot, AnApplicationsPositionRunsOnWhilePlayingButNeverPastItsLength) {
    Slot s;
    s.kind = Slot::kApp;
    s.lastPos = 10;
    s.polledAt = 100;
    s.dur = 12;
    s.appPlaying = true;
    // 1.5 s after the poll at 100: 10 + 1.5 = 11.5, still under the length of 12.
    EXPECT_DOUBLE_EQ(s.pos(101.5), 11.5);
    // 30 s after the poll would give 40, so the length caps it.
    EXPECT_DOUBLE_EQ(s.pos(130), 12);
    s.dur = 0;  // unknown length: no limit
    EXPECT_DOUBLE_EQ(s.pos(130), 40);
    s.appPlaying = false;
    EXPECT_DOUBLE_EQ(s.pos(130), 10);
    // Without a special case this would run on to -1 + 30 = 29.
    s.lastPos = -1;  // unknown stays unknown, even while playing
    s.appPlaying = true;
    EXPECT_DOUBLE_EQ(s.pos(130), -1);
    EXPECT_TRUE(s.isPlaying());
}

TEST(Slot, AFileSlotReadsItsPlayer) {
    Slot s;
    s.kind = Slot::kFile;
    s.dur = 33;  // left over from an application; ignored once a file is loaded
    // With no file loaded yet the position is unknown, though the length still falls back to
    // `dur`.
    EXPECT_EQ(s.pos(0), -1);
    EXPECT_EQ(s.length(), 33);
    EXPECT_FALSE(s.isPlaying());
    auto f = std::make_shared<test::FakeFile>(90);
    f->pos_ = 12;
    f->playing_ = true;
    s.chooseFile("/a/b.flac", f);
    EXPECT_EQ(s.pos(0), 12);
    EXPECT_EQ(s.length(), 90);
    EXPECT_TRUE(s.isPlaying());
}

TEST(Slot, ChoosingAnApplicationForgetsThePreviousSourceButKeepsGainAndLoopBounds) {
    Slot s;
    // Everything a switch should clear gets a non-default value first, so a forgotten reset shows
    // up below.
    s.chooseFile("/a/b.wav", std::make_shared<test::FakeFile>());
    s.trackId = "spotify:track:1";
    s.songTitle = "Old";
    s.lastPos = 50;
    s.dur = 200;
    s.appPlaying = true;
    s.loopOn = true;
    s.loopA = 3;
    s.loopB = 9;
    s.gainDb = -4;
    s.chooseApp("org.mpris.vlc");
    EXPECT_EQ(s.kind, Slot::kApp);
    EXPECT_FALSE(s.file);
    EXPECT_EQ(s.filePath, "");
    EXPECT_EQ(s.trackId, "");
    EXPECT_EQ(s.songTitle, "");
    EXPECT_EQ(s.lastPos, 0);
    EXPECT_EQ(s.dur, 0);
    EXPECT_FALSE(s.appPlaying);
    // Looping goes off although its bounds survive.
    EXPECT_FALSE(s.loopOn);
    EXPECT_EQ(s.loopA, 3);
    EXPECT_EQ(s.loopB, 9);
    EXPECT_EQ(s.gainDb, -4);
}

}  // namespace
}  // namespace qrvl
