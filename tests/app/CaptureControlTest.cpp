// The mute plan and the play/pause presses, on a controller with a double of
// the sound server's capture and the injected clock.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/ControllerFixture.h"
#include "audio/RefMuter.h"
#include "link/RefClient.h"
#include "sources/RefApps.h"
#include "support/FakeCapture.h"

namespace qrvl::test {
namespace {

// Adds the capture double to the launched controller. Taps come out of the mute plan here, so a
// test fills the slots first, lets setSide or applyMute run the plan, and only then asks for a
// tap.
class Captured : public Controller {
protected:
    void SetUp() override {
        // The base launch still sets the background flag and the loop's settle hook. Its
        // controller is replaced below; the new one is built before the old one is destroyed, and
        // port 0 keeps the two from wanting the same port.
        Controller::SetUp();
        unsetenv("QRVL_TESTBREAK");
        AppDelegate::Options o;
        o.port = 0;
        AppDelegate::Platform p {clock, loop, shell};
        p.capture = &cap;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
        // Reading the requests also empties the list, so a test starts without those of the
        // launch.
        requests();
    }
    void TearDown() override {
        // The variable belongs to the whole process and would reach later tests, also after an
        // assertion that ended a test early.
        unsetenv("QRVL_TESTBREAK");
        Controller::TearDown();
    }
    // A running player with one playback stream; its pid is not ours, so the
    // stream's binary names it.
    void player(Slot& s, const std::string& bundle, std::uint32_t key) {
        giveApp(s, bundle);
        cap.play(key, 4000 + static_cast<int>(key), bundle);
    }
    // Looks up without inserting, so a check adds no entry to the plan's map. The pointer is
    // borrowed from that map and is gone once the plan drops the tap; ask again after a new plan.
    RefMuter::Tap* tap(const std::string& b) {
        auto it = d->_muter->taps.find(b);
        return it == d->_muter->taps.end() ? nullptr : it->second.get();
    }
    // The log file is shared by the tests of the process and read whole; the text from this offset
    // on is what came after the mark.
    std::size_t logMark() const { return log().size(); }

    FakeCapture cap;
};

TEST_F(Captured, ThePlanHearsExactlyTheSideOnAirAndSharesOneTapPerApplication) {
    player(B(), "org.example.One", 1);
    player(C(), "org.example.Two", 2);
    d->setSide(2);
    // An assertion, because the lines below dereference both taps. The side off air keeps its tap,
    // only switched off.
    ASSERT_TRUE(tap("org.example.One") && tap("org.example.Two"));
    EXPECT_FALSE(tap("org.example.One")->on.load());
    EXPECT_TRUE(tap("org.example.Two")->on.load());
    d->setSide(1);
    EXPECT_TRUE(tap("org.example.One")->on.load());
    EXPECT_FALSE(tap("org.example.Two")->on.load());

    // Both references on one application: one tap, heard while either is on air.
    giveApp(C(), "org.example.One");
    // giveApp changes just the slot; the plan must run again before C's old tap goes and the
    // shared one is left.
    d->applyMute();
    EXPECT_EQ(d->_muter->taps.size(), 1u);
    d->setSide(2);
    EXPECT_TRUE(tap("org.example.One")->on.load());
    d->setSide(0);
    EXPECT_FALSE(tap("org.example.One")->on.load());
}

TEST_F(Captured, ASlotOnAnApplicationKeepsItsFirstInstanceWhenASecondOpens) {
    giveApp(B(), "mpv");
    d->applyMute();
    EXPECT_EQ(B().app, "mpv") << "one instance: the application as a whole";
    // Two instances, with C on 301: B's bare name would cover both, so the plan pins B to mpv#300.
    players.apps.instances["mpv"] = {300, 301};
    giveApp(C(), "mpv#301");
    d->applyMute();
    EXPECT_EQ(B().app, "mpv#300");
    EXPECT_EQ(C().app, "mpv#301");
    players.apps.instances.clear();  // the other one closed: B stays on its own
    d->applyMute();
    EXPECT_EQ(B().app, "mpv#300");
}

TEST_F(Captured, SideAsApplicationCountsOnlyWhileNoPluginReports) {
    appOnA("org.example.Mix");
    cap.play(9, 4009, "org.example.Mix");
    d->applyMute();
    ASSERT_NE(tap("org.example.Mix"), nullptr);
    EXPECT_TRUE(tap("org.example.Mix")->on.load());
    d->_lastPlugin = clock.now();  // a plugin speaks for A again
    d->applyMute();
    // The tap is dropped, not just switched off. appOnA had put the last plugin report 10 s back;
    // a fresh one takes A's application out of the plan.
    EXPECT_EQ(tap("org.example.Mix"), nullptr);
}

TEST_F(Captured, SilentCaptureIsJudgedAfterTheGraceAndEndsInDirectMode) {
    player(B(), "org.example.One", 1);
    players.np.set("org.example.One", {10, 200, true});
    d->setSide(1);
    // The slot's state is set by hand, so B counts as playing from this moment without waiting for
    // a poll.
    B().appPlaying = true;
    B().lastPos = 10;
    B().polledAt = clock.now();
    // Six seconds of playing are not judged, whatever the tap says.
    loop.advance(5.0);
    EXPECT_EQ(d->_capBlocked, 0);
    // The tap runs but hears only silence: reason 1, then direct mode 3 s on.
    tap("org.example.One")->callbacks.store(100);
    std::size_t mark = logMark();
    // 7.5 s in all: past the 6 s grace, but short of the further 3 s that reason 1 stands before
    // direct mode.
    loop.advance(2.5);
    EXPECT_EQ(d->_capBlocked, 1);
    EXPECT_NE(d->_ui->get(&RefClient::diagText).find("output “Speakers” 48000 Hz 2 ch (stereo 1/2)"),
              std::string::npos)
        << d->_ui->get(&RefClient::diagText);
    // 11.5 s in all, beyond the 6 + 3 s after which direct mode begins.
    loop.advance(4.0);
    EXPECT_EQ(d->_capBlocked, -1);
    EXPECT_TRUE(d->_muter->bypassed.count("org.example.One"));
    EXPECT_NE(log().substr(mark).find("capture of org.example.One failed (reason 1): direct mode"),
              std::string::npos);
    EXPECT_EQ(d->_flashText,
              "org.example.One plays directly on this computer (Quorvel couldn't capture it): switching uses "
              "play/pause.");
    double left = d->_flashUntil - clock.now();  // shown for 10 s from some moment of the last 4 s
    EXPECT_GT(left, 6.0);
    EXPECT_LE(left, 10.0);
    loop.advance(2.0);
    EXPECT_EQ(d->_capBlocked, -1);  // and stays so while on air
}

TEST_F(Captured, APausedReferenceIsNeverJudgedAndADeniedOneSaysSo) {
    setenv("QRVL_TESTBREAK", "1", 1);
    player(B(), "org.example.One", 1);
    players.np.set("org.example.One", {0, 200, false});
    d->setSide(1);
    B().appPlaying = false;
    // Long enough for a playing reference to have been judged and sent direct (6 + 3 s), so the
    // zero shows that pausing prevents it.
    loop.advance(12.0);
    EXPECT_EQ(d->_capBlocked, 0);
    EXPECT_TRUE(d->_muter->bypassed.empty());
    // Playing, with QRVL_TESTBREAK the working capture reads as refused ...
    players.np.set("org.example.One", {0, 200, true});
    tap("org.example.One")->heard.store(true);
    tap("org.example.One")->callbacks.store(100);
    B().appPlaying = true;
    B().polledAt = clock.now();
    // 7 s from the new polledAt pass the grace again. Callbacks and heard both speak for a working
    // capture, so reason 2 comes from the variable.
    loop.advance(7.0);
    EXPECT_EQ(d->_capBlocked, 2);
    loop.advance(4.0);
    EXPECT_EQ(d->_capBlocked, -1);

    // ... while an application that refused control is reason 6, never direct.
    player(C(), "org.example.Two", 2);
    players.bridge.answer("org.example.Two", false, "", ScriptBridge::kDenied);
    // The request meets the scripted denial before C goes on air.
    Tell("org.example.Two", "play");
    d->setSide(2);
    C().appPlaying = true;
    C().polledAt = clock.now();
    // Again more than 6 + 3 s, so the missing bypass means that reason 6 doesn't lead on to direct
    // mode.
    loop.advance(12.0);
    EXPECT_EQ(d->_capBlocked, 6);
    EXPECT_FALSE(d->_muter->bypassed.count("org.example.Two"));
}

// Presses on a player application, merged over 0.35 s, sent once, checked
// 6 s later against what the capture hears.
class Presses : public Captured {
protected:
    void SetUp() override {
        Captured::SetUp();
        player(B(), "org.example.One", 1);
        players.np.set("org.example.One", {10, 200, false});
        d->setSide(1);
        requests();
    }
    // Decides which way a press goes: a sounding player is paused, a silent one started. B must
    // have its tap, which setSide in SetUp sees to.
    void setHeard(bool heard) { tap("org.example.One")->peakHold.store(heard ? 0.2f : 0.0f); }
    // Keeps the play and pause requests of B's player and empties the list, so a call tells what
    // was sent since the one before.
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (const std::string& r : requests())
            if (r.rfind("org.example.One: play", 0) == 0 || r.rfind("org.example.One: pause", 0) == 0) out.push_back(r);
        return out;
    }
};

TEST_F(Presses, TwoCancelThreeMergeIntoOnePlay) {
    setHeard(false);
    d->togglePlay(1);
    loop.advance(0.2);
    d->togglePlay(1);
    // The presses are 0.2 s apart, inside the 0.35 s window, and 0.5 s more closes it. An even
    // count leaves the player as it is.
    loop.advance(0.5);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(log().find("org.example.One 2 presses: no change"), std::string::npos);

    // Presses at 0, 0.1 and 0.2 s: an odd count has the effect of one.
    d->togglePlay(1);
    loop.advance(0.1);
    d->togglePlay(1);
    loop.advance(0.1);
    d->togglePlay(1);
    loop.advance(0.5);
    EXPECT_EQ(sent(), (std::vector<std::string> {"org.example.One: play 0"}));
    EXPECT_NE(log().find("org.example.One press merged with the previous one (3 together)"), std::string::npos);
    EXPECT_NE(log().find("org.example.One play (it was silent)"), std::string::npos);
    EXPECT_EQ(d->_startAskedFor, "org.example.One");
}

TEST_F(Presses, APauseThatDidNotTakeIsRepeatedOnceAndNeverAgain) {
    setHeard(true);
    d->togglePlay(2);  // any reference side means the one on air
    loop.advance(0.5);
    EXPECT_EQ(sent(), (std::vector<std::string> {"org.example.One: pause 0"}));
    // 6.5 s after the press the check has run while the tap still reads 0.2, so one more pause
    // goes out.
    loop.advance(6.0);
    EXPECT_EQ(sent(), (std::vector<std::string> {"org.example.One: pause 0"}));
    EXPECT_NE(log().find("org.example.One still sounds 6 s after a pause press: pause again"), std::string::npos);
    // Time enough for a second check, with the tap still sounding: the repeat is not followed by
    // another.
    loop.advance(10.0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Presses, APressFourSecondsAfterARequestSkipsTheNextCheck) {
    setHeard(false);
    d->togglePlay(1);
    loop.advance(4.0);
    // Too late to merge, so it becomes a request of its own, yet it comes before the first one's
    // check is due.
    d->togglePlay(1);
    loop.advance(0.5);
    EXPECT_EQ(sent().size(), 2u);
    // The clock is now 11.5 s past the first press, which covers both check times at about 6.35 s
    // and 10.35 s.
    loop.advance(7.0);
    EXPECT_TRUE(sent().empty());
    EXPECT_NE(log().find("org.example.One press check skipped (several presses)"), std::string::npos);
}

TEST_F(Presses, AFilePressFlipsTheFileAndSideAWithThePluginOnlyLogs) {
    auto f = giveFile(C());
    d->setSide(2);
    f->setPlaying(false);
    requests();
    d->togglePlay(2);
    EXPECT_TRUE(f->playing());
    // No time passes between the two presses: a file flips at once, where an application's presses
    // would cancel each other.
    d->togglePlay(2);
    EXPECT_FALSE(f->playing());
    EXPECT_FALSE(d->_pressPending);

    d->_lastPlugin = clock.now();
    std::size_t mark = log().size();
    d->togglePlay(0);
    // Longer than the merge window, so a request held back would have shown.
    loop.advance(1.0);
    EXPECT_NE(log().substr(mark).find("play/pause pressed (side A)"), std::string::npos);
    EXPECT_FALSE(d->_pressPending);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Presses, AnApplicationWithoutASongIsRefusedForEightSeconds) {
    players.np.info.erase("org.example.One");
    d->togglePlay(1);
    // The refusal falls at the press itself, before any merging.
    EXPECT_FALSE(d->_pressPending);
    EXPECT_EQ(d->_flashText, "org.example.One has no song open: open one in org.example.One and press play there once.");
    EXPECT_NEAR(d->_flashUntil - clock.now(), 8.0, 1e-6);
}

TEST_F(Captured, LosingTheSoundServerIsToldOnceClocksStopAndNothingGoesDirect) {
    player(B(), "org.example.One", 1);
    d->setSide(1);
    B().lastPos = 10;
    B().appPlaying = true;
    B().polledAt = clock.now();
    const std::size_t mark = logMark();
    cap.up = false;
    // This outlasts the 6 + 3 s in which a silent capture ends in direct mode, so the empty bypass
    // list below means something.
    for (int i = 0; i < 20; ++i) {  // ten seconds of plans without a server
        loop.advance(0.5);
        d->applyMute();
    }
    d->refresh();
    RefClient& u = *d->_ui;
    EXPECT_EQ(u.capBlocked.load(), RefClient::kNoSoundServer);
    EXPECT_FALSE(u.refPlaying.load());
    EXPECT_NEAR(u.refPos.load(), 10.0, 1e-6) << "the clock stands where the server went";
    const std::string lost = log().substr(mark);
    // First and last occurrence agree when the text is there once, but also when it is missing;
    // the next check rules that out.
    EXPECT_EQ(lost.find("sound server lost"), lost.rfind("sound server lost")) << lost;
    EXPECT_NE(lost.find("sound server lost"), std::string::npos) << lost;
    EXPECT_EQ(lost.find("direct mode"), std::string::npos) << lost;
    EXPECT_TRUE(d->_muter->bypassed.empty());

    cap.up = true;
    loop.advance(0.5);
    d->applyMute();
    d->refresh();
    EXPECT_NE(log().substr(mark).find("sound server back"), std::string::npos);
    EXPECT_NE(u.capBlocked.load(), RefClient::kNoSoundServer);
}

TEST_F(Presses, AnEmptySlotOrAClosedPlayerGetsNoNoSongMessage) {
    d->togglePlay(1);  // nothing chosen for B
    EXPECT_EQ(d->_flashText, "");
    // Listed but not running, which gives the title its ending and the press its message.
    players.apps.add("org.example.Gone", "Gone Player", false);
    B().chooseApp("org.example.Gone");
    d->refresh();
    EXPECT_EQ(d->_ui->slotTitleAt(0), "Gone Player" + std::string(kRefNotOpen));
    EXPECT_LT(d->_ui->slotPos[0].load(), 0.0) << "no position for a player that is gone";
    d->togglePlay(1);
    EXPECT_EQ(d->_flashText, "Gone Player isn't open: open it, play the song, then press play here.");
}

}  // namespace
}  // namespace qrvl::test
