/*
 * Drives a track by hand: the test moves the clock, drains the player queues and runs the posted
 * callbacks itself, so each step happens at a known point. poll() queues a read script, the drain
 * runs it against the doubles, and the loop carries the result back into the track. Until that
 * last step the track still counts as busy.
 */
#include <gtest/gtest.h>

#include "sources/PlayerDoubles.h"
#include "sources/RefTrack.h"
#include "support/FakeLoop.h"

namespace qrvl {
namespace {

class Track : public ::testing::Test {
protected:
    void SetUp() override {
        players.apps.add(kSpotify, "Spotify");
        track.setBundle(kSpotify);
    }
    // One read, carried all the way back to the main thread.
    void read(const std::string& answer) {
        players.bridge.answer(kSpotify, true, answer);
        track.poll();
        test::InstalledPlayers::drain();
        loop.runPosted();
    }
    std::vector<std::string> scripts() {
        std::vector<std::string> out;
        // requests() also returns the read scripts; they are recognised by their delimiter line
        // and left out, so what remains is what the track told the player to do.
        for (std::string& s : players.requests())
            if (s.find("text item delimiters") == std::string::npos) out.push_back(s);
        return out;
    }

    // Members are destroyed in reverse order: the track goes first, then the loop and clock it was
    // given, and the doubles last.
    test::InstalledPlayers players;
    test::FakeClock clock;
    test::FakeLoop loop {clock};
    RefTrack track {clock, loop};
};

TEST_F(Track, AReadSetsPositionLengthAndPlayStateAndTheClockRunsOn) {
    EXPECT_EQ(track.now(), -1);
    read("playing\t12,5\t215000\tSo What\tMiles Davis");
    EXPECT_DOUBLE_EQ(track.now(), 12.5);
    EXPECT_DOUBLE_EQ(track.dur(), 215);
    EXPECT_TRUE(track.playing());
    EXPECT_EQ(track.song(), "So What – Miles Davis");
    clock.set(clock.now() + 2);
    EXPECT_DOUBLE_EQ(track.now(), 14.5);
    clock.set(clock.now() + 1000);
    EXPECT_DOUBLE_EQ(track.now(), 215);  // never past the song's end

    // The bridge reports success here; it is the empty text that cannot be parsed.
    read("");  // a failed read: position unknown, not playing
    EXPECT_EQ(track.now(), -1);
    EXPECT_EQ(track.dur(), 0);
    EXPECT_FALSE(track.playing());
}

// With a loop from 30 to 40, a position of exactly 40 already jumps. Before the start there is
// some slack: 29.5 plays on, 28.9 is sent to 30. After a jump now() gives 30 without waiting for
// another read.
TEST_F(Track, TheLoopSendsThePlayerBackFromPastItsEndOrWellBeforeItsStart) {
    struct Case {
        const char* pos;
        bool jumps;
        double reported;
    } cases[] = {{"40.2", true, 30}, {"29.5", false, 29.5}, {"28.9", true, 30}, {"35", false, 35}, {"40", true, 30}};
    for (const Case& c : cases) {
        track.loopOn = true;
        track.loopA = 30;
        track.loopB = 40;
        read(std::string("playing\t") + c.pos + "\t200000\tSong\tArtist");
        EXPECT_DOUBLE_EQ(track.now(), c.reported) << c.pos;
        std::vector<std::string> expected;
        if (c.jumps) expected = {"com.spotify.client: set player position to 30.00"};
        EXPECT_EQ(scripts(), expected) << c.pos;
    }
    // Paused: the loop is left to the user.
    read("paused\t55\t200000\tSong\tArtist");
    EXPECT_TRUE(scripts().empty());
}

TEST_F(Track, ANewSongSwitchesTheLoopOffButTheFirstTitleDoesNot) {
    track.loopOn = true;
    track.loopA = 1;
    track.loopB = 100;
    read("playing\t10\t200000\tFirst\tX");
    EXPECT_TRUE(track.loopOn);
    read("playing\t10\t200000\tFirst\tX");
    EXPECT_TRUE(track.loopOn);
    // A different song is not looped back either: its position belongs to it.
    read("playing\t150\t200000\tSecond\tX");
    EXPECT_FALSE(track.loopOn);
    EXPECT_EQ(track.song(), "Second – X");
    EXPECT_TRUE(scripts().empty());
}

TEST_F(Track, OneReadAtATimeAndAChangedBundleDropsItsResult) {
    players.bridge.answer(kSpotify, true, "playing\t10\t200000\tA\tB");
    track.poll();
    track.poll();  // still under way: nothing more is queued
    test::InstalledPlayers::drain();
    EXPECT_EQ(players.bridge.take().size(), 1u);
    // The script has run, but its result waits in the loop. Delivering it after the bundle has
    // changed clears busy, while its position and title are thrown away.
    EXPECT_TRUE(track.busy());
    track.setBundle("vlc");
    loop.runPosted();
    EXPECT_FALSE(track.busy());
    EXPECT_EQ(track.now(), -1);
    EXPECT_EQ(track.song(), "");
}

TEST_F(Track, NoBundleMeansNothingIsKnownAndNothingIsAsked) {
    read("playing\t10\t200000\tA\tB");
    players.requests();
    track.setBundle("");
    track.poll();
    track.seek(5);
    track.setPlaying(true);
    EXPECT_EQ(track.now(), -1);
    EXPECT_FALSE(track.playing());
    EXPECT_TRUE(players.requests().empty());
}

TEST_F(Track, SeekShowsTheNewPositionAtOnceAndAsksThePlayer) {
    read("playing\t10\t200000\tA\tB");
    track.seek(77);
    // Nothing has been drained since the seek, so 77 comes from the track itself and not from the
    // player.
    EXPECT_DOUBLE_EQ(track.now(), 77);
    track.setPlaying(false);
    EXPECT_EQ(scripts(), (std::vector<std::string> {"com.spotify.client: set player position to 77.00",
                                                    "com.spotify.client: pause"}));
}

}  // namespace
}  // namespace qrvl
