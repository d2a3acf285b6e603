#include <algorithm>
#include <atomic>
#include <thread>

#include "app/ControllerFixture.h"

namespace qrvl {
namespace {

using Requests = std::vector<std::string>;
class Switching : public test::Controller {};

TEST_F(Switching, TheSideOnAirAgainChangesNothing) {
    giveApp(B(), kSpotify);
    d->setSide(1);
    requests();
    d->setSide(1);
    d->pressButton(1);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(d->_side, 1);
}

TEST_F(Switching, AnEmptySideIsRefusedWithItsMessage) {
    d->pressButton(1);
    EXPECT_EQ(d->_side, 0);
    EXPECT_EQ(d->_flashText, "Choose a source for B first (under its tile).");
    d->pressButton(2);
    EXPECT_EQ(d->_flashText, "Choose a source for C first (under its tile).");
    d->pressButton(7);  // not a side at all
    EXPECT_EQ(d->_side, 0);
    EXPECT_TRUE(requests().empty());
    // A file chosen for B that is still being decoded: B was chosen.
    B().startLoading("/refs/long.flac");
    d->pressButton(1);
    EXPECT_EQ(d->_side, 0);
    EXPECT_EQ(d->_flashText, "B's file is still loading.");
}

TEST_F(Switching, OnePlayerOnBothReferencesBringsBackEachSidesTrackWithoutAPause) {
    giveApp(B(), kSpotify);
    giveApp(C(), kSpotify);
    d->setSide(1);
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: play"}));

    C().trackId = "spotify:track:C";
    C().lastPos = 61.5;
    d->setSide(2);
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: " + RefPlayTrackScript(kSpotify, "spotify:track:C", 61.5)}));

    B().trackId = "";  // nothing captured: a plain play request
    d->setSide(1);
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: play"}));
}

TEST_F(Switching, TheNewSourceStartsBeforeTheOldOneStops) {
    giveApp(B(), kMusic);
    giveApp(C(), "vlc", "VLC");
    players.np.set("vlc", {10, 100, false});
    d->setSide(1);
    requests();
    d->setSide(2);
    EXPECT_EQ(requests(), (Requests {"com.apple.Music: pause", "vlc: play 0"}));
    EXPECT_EQ(d->_startAskedFor, "vlc");  // a now-playing start is checked later
    EXPECT_EQ(d->_startAskedAt, clock.now());
    d->setSide(0);  // leaving the application clears its start request
    EXPECT_EQ(d->_startAskedAt, 0);
    EXPECT_EQ(requests(), (Requests {"vlc: pause 0"}));
}

TEST_F(Switching, ANowPlayingApplicationWithoutASongIsNotStarted) {
    giveApp(B(), "vlc", "VLC");
    d->setSide(1);
    EXPECT_EQ(d->_side, 1);  // the switch itself happens
    EXPECT_EQ(d->_flashText, "VLC has no song open: open one in VLC and press play there once.");
    EXPECT_NEAR(d->_flashUntil - clock.now(), 8.0, 1e-9);
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(d->_startAskedAt, 0);
}

TEST_F(Switching, SideAFollowsItsApplicationUnlessItAlsoServesTheNewSide) {
    appOnA(kSpotify);
    giveApp(B(), kSpotify);
    giveApp(C(), kMusic);
    d->setSide(2);
    EXPECT_EQ(requests(), (Requests {"com.apple.Music: play", "com.spotify.client: pause"}));
    d->setSide(1);  // A's application is B's: it keeps playing
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: play", "com.apple.Music: pause"}));
    // To A, which B's application also serves: it is told to play and
    // leaving B does not pause it again.
    d->setSide(0);
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: play"}));

    d->_lastPlugin = clock.now();  // a plugin reports: side A is the DAW again
    d->setSide(2);
    EXPECT_EQ(requests(), (Requests {"com.apple.Music: play"}));
}

TEST_F(Switching, AFileThatEndedStartsAgainWithItsLoop) {
    auto f = giveFile(B(), 120);
    f->pos_ = 119.97;
    B().loopOn = true;
    B().loopA = 10;
    B().loopB = 12;
    d->setSide(1);
    EXPECT_EQ(f->log, (Requests {"seek 0", "loop on", "play"}));
    EXPECT_TRUE(f->loopOn_);
    EXPECT_EQ(f->b_, 12);
    d->setSide(0);
    EXPECT_FALSE(f->playing_);
}

TEST_F(Switching, WithASyncLeaderTheNewSideMovesThereBeforeItStarts) {
    auto fb = giveFile(B(), 300);
    auto fc = giveFile(C(), 300);
    fb->pos_ = 95.5;
    d->setSide(1);
    d->_syncLead = 1;
    d->setSide(2);
    EXPECT_EQ(fc->log, (Requests {"seek 95", "loop off", "play"}));
    fc->log.clear();
    fb->log.clear();
    d->setSide(1);  // to the leader itself: nothing is moved
    EXPECT_EQ(fb->log, (Requests {"loop off", "play"}));
}

TEST_F(Switching, BlindTilesHideTheirSides) {
    giveFile(B());
    giveFile(C());
    d->_blind = true;
    d->_map = {2, 0, 1};
    d->pressButton(0);
    EXPECT_EQ(d->_side, 2);
    EXPECT_EQ(d->litButton(), 0);
    d->pressButton(2);
    EXPECT_EQ(d->_side, 1);
    EXPECT_EQ(d->litButton(), 2);
    d->pressButton(1);
    EXPECT_EQ(d->_side, 0);
    EXPECT_EQ(d->litButton(), 1);
}

TEST_F(Switching, SeekingASlotWhoseApplicationPlaysTheOtherSideOnlyRemembersThePosition) {
    giveApp(B(), kSpotify);
    giveApp(C(), kSpotify);
    d->setSide(2);
    requests();
    d->seekSlot(0, 90);
    EXPECT_EQ(B().lastPos, 90);
    EXPECT_TRUE(requests().empty());
    d->seekSlot(1, 30);
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: set player position to 30.00"}));
    EXPECT_EQ(C().polledAt, clock.now());
}

TEST_F(Switching, SkippingFollowsTheSourceOnAir) {
    auto f = giveFile(B());
    f->pos_ = 50;
    d->skip(1, true);
    EXPECT_EQ(f->pos_, 50);  // forwards on a file does nothing
    d->skip(1, false);
    EXPECT_EQ(f->pos_, 0);
    giveApp(C(), kMusic);
    d->setSide(2);
    requests();
    d->skip(2, true);
    d->skip(0, true);  // A is the DAW: nothing
    EXPECT_EQ(requests(), (Requests {"com.apple.Music: next track"}));
    appOnA("vlc");
    d->skip(0, false);
    EXPECT_EQ(requests(), (Requests {"vlc: prev 0"}));
}

// Keeps the given queues busy, as a slow player would, until released.
struct Hold {
    std::atomic<int> held {0};
    std::atomic<bool> release {false};
    explicit Hold(std::initializer_list<WorkQueue*> queues) {
        for (WorkQueue* q : queues)
            q->async([this] {
                ++held;
                while (!release) std::this_thread::yield();
            });
        while (held < static_cast<int>(queues.size())) std::this_thread::yield();
    }
    ~Hold() { release = true; }
};

TEST_F(Switching, AFloodOfSeeksAndSkipsReachesEachPlayerOnceWithTheLatest) {
    // Thousands of requests arrive while the players are slow to answer;
    // each player then gets one seek, the newest, and a now-playing player
    // one of each media command (skips to a scripted player all go out).
    giveApp(B(), "vlc");
    giveApp(C(), kSpotify);
    players.np.set("vlc", {10, 100, true});
    auto flood = [&](bool spotifyToo) {
        for (int i = 1; i <= 3000; ++i) {
            std::string s = std::to_string(i % 200);
            line(5, "J 1 " + s);
            if (spotifyToo) line(5, "J 2 " + s);
            line(5, "X skip 1 1");
        }
    };
    {
        Hold media {&NowPlayingQ()};
        {
            Hold scripts {&ScriptQ()};
            flood(true);
        }
        ScriptQ().drain();  // every skip is handed on; the helper is still busy
    }
    Requests r = requests();
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (Requests {"com.spotify.client: set player position to 0.00", "vlc: next 0", "vlc: seek 0"}));
    {
        // Only the helper processes are slow: the script queue hands every
        // request on at once.
        Hold h {&NowPlayingQ()};
        flood(false);
        ScriptQ().drain();
    }
    r = requests();
    std::sort(r.begin(), r.end());
    EXPECT_EQ(r, (Requests {"vlc: next 0", "vlc: seek 0"}));
}

TEST_F(Switching, LoopsAreSetPerSourceAndHeldOffWhileSyncLeads) {
    auto f = giveFile(B());
    f->pos_ = 55;
    d->setLoopSlot(0, true, 30, 40);
    EXPECT_EQ(f->pos_, 30);  // beyond the end: back to the start at once
    EXPECT_TRUE(f->loopOn_);
    d->syncPicked(2);
    EXPECT_FALSE(B().loopOn);
    EXPECT_FALSE(f->loopOn_);
    d->setLoopSlot(1, true, 5, 9);
    EXPECT_FALSE(C().loopOn);
    EXPECT_EQ(C().loopB, 9);
}

TEST(SyncTarget, ALoopOrTheSongsLastSecondsDecideWhereASideMayGo) {
    struct Case {
        double x, len;
        bool on;
        double a, b, target;
    } cases[] = {
        {35, 200, true, 30, 40, 35}, {39.8, 200, true, 30, 40, 30}, {10, 200, true, 30, 40, 30},
        {95, 96, false, 0, 0, -1},   {95, 0, false, 0, 0, 95},      {83.7, 90, false, 0, 0, 83.7},
        {50, 100, true, 40, 40, 50},  // a loop whose end is not after its start does not count
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AppDelegate::syncTarget(c.x, c.len, c.on, c.a, c.b), c.target) << c.x << " " << c.len;
}

TEST_F(Switching, ChoosingALeaderMovesTheOthersAndSaysWhere) {
    appOnA(kSpotify);
    d->_a.seek(0);
    requests();
    auto fb = giveFile(B(), 300);
    auto fc = giveFile(C(), 90);
    fb->pos_ = 83.7;
    // Side A's length is known from a read.
    players.bridge.answer(kSpotify, true, "paused\t0\t200000\tSong\tX");
    d->_a.poll();
    test::InstalledPlayers::drain();
    loop.runPosted();
    requests();
    d->syncPicked(1);
    EXPECT_EQ(d->_flashText, "B leads: the others start where it is (1:23 now).");
    EXPECT_EQ(requests(), (Requests {"com.spotify.client: set player position to 83.70"}));
    EXPECT_NEAR(fc->pos_, 83.7, 1e-9);

    d->_lastPlugin = clock.now();
    d->syncPicked(2);
    EXPECT_EQ(d->_flashText, "C leads: B starts where it is. Your DAW stays where you put it.");
    d->_slots[0] = Slot {};
    d->_slots[0].kind = Slot::kApp;
    d->_slots[0].lastPos = -1;
    d->syncPicked(1);
    EXPECT_EQ(d->_flashText, "B leads. Play it once, so Quorvel knows where it is.");
    EXPECT_EQ(d->_syncLead, 1);

    // A plugin reporting "nan" as its position leads from nowhere known.
    line(5, "P nan 1 0");
    d->syncPicked(-1);
    d->syncPicked(0);
    EXPECT_EQ(d->_flashText, "A leads. Play it once, so Quorvel knows where it is.");
    EXPECT_NEAR(fc->pos_, 83.7, 1e-9);
}

TEST_F(Switching, ListenModeBlindAndAutoAreControllerState) {
    d->setChan(1, 2);
    EXPECT_TRUE(d->_mono);
    EXPECT_EQ(d->_ui->band.load(), 2);
    d->setChan(4, 2);
    d->toggleMono();  // from Sides to Mono
    EXPECT_EQ(d->_chan, 1);
    d->toggleMono();
    EXPECT_EQ(d->_chan, 0);
    EXPECT_FALSE(d->_mono);

    d->toggleBlind();
    EXPECT_TRUE(d->_blind);
    std::array<int, 3> m = d->_map;
    std::sort(m.begin(), m.end());
    EXPECT_EQ(m, (std::array<int, 3> {0, 1, 2}));
    d->_map = {2, 0, 1};
    d->toggleBlind();
    EXPECT_FALSE(d->_blind);
    EXPECT_EQ(d->_map, (std::array<int, 3> {0, 1, 2}));
    EXPECT_EQ(d->_flashText, "Revealed:  1 was C · 2 was A · 3 was B");
    EXPECT_NEAR(d->_flashUntil - clock.now(), 15.0, 1e-9);
}

TEST_F(Switching, AutoABWalksTheTilesEveryFiveSeconds) {
    giveFile(B());
    d->toggleAuto();
    loop.advance(2.5);  // sample between the switches
    std::vector<int> sides;
    for (int i = 0; i < 4; ++i) {
        loop.advance(5.0);
        sides.push_back(d->_side);
    }
    EXPECT_EQ(sides, (std::vector<int> {1, 0, 1, 0}));  // C is empty: A and B only
    giveFile(C());
    loop.advance(5.0);
    loop.advance(5.0);
    loop.advance(5.0);
    EXPECT_EQ(d->_side, 0);  // 1, 2, then round to 0
}

}  // namespace
}  // namespace qrvl
