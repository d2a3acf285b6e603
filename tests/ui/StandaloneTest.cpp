// The plugin's view without the program: when it goes on its own, what it
// shows, how often it starts the program, and the scripts it sends to its
// reference (through doubles of the player services).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ViewStates.h"
#include "sources/PlayerDoubles.h"
#include "ui/ViewActions.h"

using namespace qrvl;
using namespace qrvl::ui;

namespace {

// Records every launch request and refuses it, so no test starts a real process. The refusal
// carries "not installed", the text the view is later expected to flash.
struct LaunchLog final : ViewActions {
    std::vector<std::string> calls;
    bool openSoundSettings(std::string&) override { return true; }
    bool launchApp(bool background, std::string& why) override {
        calls.push_back(background ? "launch --background" : "launch");
        why = "not installed";
        return false;
    }
    std::vector<Copy> runningCopies() override { return {}; }
    int quitOldCopies() override { return 0; }
};

// Tab-separated fields: state, position in seconds, length in milliseconds, title, artist. Read
// back, this gives position 12.5 and length 215.
const char* const kSpotifyRead = "playing\t12.5\t215000\tSong\tArtist";

// Member order matters: c and v are references into rig, so rig must be declared before them, and
// players comes first so that it outlives the view.
struct Standalone : ::testing::Test {
    test::InstalledPlayers players;
    testui::Rig rig;
    RefClient& c = *rig.client;
    QRVLPremView& v = *rig.view;
    std::shared_ptr<LaunchLog> actions = std::make_shared<LaunchLog>();
    std::filesystem::path dir;

    void SetUp() override {
        rig.setAnalyzer(false);
        char tmpl[] = "/tmp/qrvl-standalone.XXXXXX";
        dir = ::mkdtemp(tmpl);
        v.setSettingsPath((dir / "settings.ini").string());
        v.setActions(actions);
        players.apps.add(kSpotify, "Spotify");
        players.bridge.answer(kSpotify, true, kSpotifyRead);
        // The plugin's view, last published a moment ago.
        c.lit = 2;
        // The silence is counted from this moment, so a test reaches the 1.5 s limit by moving the
        // fake clock, not by waiting.
        c.publishedAt = rig.clock.steady();
    }
    // Scripts may still be running when a test ends; they are waited for before the directory and
    // the doubles go away.
    void TearDown() override {
        v.waitScripts();
        std::filesystem::remove_all(dir);
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the view reads it. Each call replaces the earlier contents.
    void settings(const std::string& text) { std::ofstream(dir / "settings.ini") << text; }
    // One tick of the view's 20 Hz timer and a frame, nothing published.
    void tick(double seconds = 0.05) {
        // Adds only what exceeds the 0.05 s that step() adds itself: tick(0.3) moves 0.25 here and
        // 0.05 there.
        rig.clock.t += seconds - 0.05;
        rig.step(false);  // the clock moves on by 0.05 s
        v.tick();
    }
    // Brings the view to its standalone state, draws a frame in it, then empties the bridge's
    // record, so a test sees only the scripts it causes itself.
    void goAlone() {
        rig.clock.t += 1.5;
        v.localTick();
        ASSERT_TRUE(c.standalone.load());
        v.waitScripts();
        rig.step(false);
        players.bridge.take();
    }
    // The 12 added to y turns a height in the content into one in the view. Waiting at the end
    // makes the script, if one was sent, visible to the next take().
    void clickTile(int i) {
        v.mouseDown(252 + i * kTileStep + 50, 140 + 12);
        v.mouseUp(252 + i * kTileStep + 50, 140 + 12);
        v.waitScripts();
    }
};

using Calls = std::vector<std::string>;

}  // namespace

TEST_F(Standalone, TheProgramsWindowIsNeverOnItsOwn) {
    c.linkUp = 0;
    for (int i = 0; i < 60; ++i) tick();  // 3 s without a publication
    EXPECT_FALSE(c.standalone.load());
    // Forced on by hand: the tick has to clear the mode, not merely refrain from entering it.
    c.standalone = true;
    tick();
    EXPECT_FALSE(c.standalone.load());
    EXPECT_TRUE(actions->calls.empty());
}

TEST_F(Standalone, AfterOneAndAHalfSecondsALitAndTheReferenceNamedAndTheProgramStartedEveryEightSeconds) {
    rig.clock.t += 1.45;
    v.localTick();
    EXPECT_FALSE(c.standalone.load());
    // 1.45 + 0.05 reaches the limit of 1.5 s; the tick before it, just short, must change nothing.
    rig.clock.t += 0.05;
    v.localTick();
    EXPECT_TRUE(c.standalone.load());
    EXPECT_EQ(c.lit.load(), 0);
    EXPECT_EQ(c.get(&RefClient::refDisplay), "Spotify");
    EXPECT_EQ(actions->calls, (Calls {"launch --background"}));
    for (int i = 0; i < 159; ++i) tick();  // 7.95 s later
    EXPECT_EQ(actions->calls.size(), 1u);
    // 7.95 + 0.1 = 8.05 s since the first launch, so the second is due although the first one
    // failed.
    tick(0.1);
    EXPECT_EQ(actions->calls, (Calls {"launch --background", "launch --background"}));

    // The tile reads the reference's name, and the notice is shown.
    rig.step(false);
    EXPECT_TRUE(v.pickRect(1).empty()) << "no sources without the program";

    // Out of its window the view stops starting the program.
    v.setInWindow(false);
    // 10 s, longer than the 8 s between launches, so an unchanged count shows that they have
    // stopped.
    for (int i = 0; i < 200; ++i) tick();
    EXPECT_EQ(actions->calls.size(), 2u);

    // A publication ends the mode at once.
    c.publishedAt = rig.clock.steady();
    v.localTick();
    EXPECT_FALSE(c.standalone.load());
}

TEST_F(Standalone, ReadsTheReferenceAndMovesItsPositionBetweenReads) {
    goAlone();
    tick(0.3);
    v.waitScripts();
    Calls calls = players.bridge.take();
    ASSERT_EQ(calls.size(), 1u);
    // rfind with position 0 compares only the start of the string, so the rest of the script may
    // change freely.
    EXPECT_EQ(calls[0].rfind("com.spotify.client: set AppleScript's text item delimiters to tab", 0), 0u) << calls[0];
    EXPECT_DOUBLE_EQ(c.refPos.load(), 12.5);
    EXPECT_DOUBLE_EQ(c.slotPos[0].load(), 12.5);
    EXPECT_DOUBLE_EQ(c.refLen.load(), 215);  // Spotify answers in milliseconds
    EXPECT_DOUBLE_EQ(c.slotLen[0].load(), 215);
    EXPECT_TRUE(c.refPlaying.load());
    // Too soon for another read: the position is carried on by the clock, 12.5 + 0.1 = 12.6.
    rig.clock.t += 0.1;
    v.localTick();
    EXPECT_NEAR(c.refPos.load(), 12.6, 1e-9);
    EXPECT_NEAR(c.slotPos[0].load(), 12.6, 1e-9);

    // A reply the read cannot use: position unknown, not playing.
    players.bridge.answer(kSpotify, true, "");
    tick(0.3);
    v.waitScripts();
    EXPECT_EQ(c.refPos.load(), -1);
    EXPECT_EQ(c.refLen.load(), 0);
    EXPECT_FALSE(c.refPlaying.load());
}

TEST_F(Standalone, ANowPlayingReferenceIsNamedButNeverScripted) {
    settings("[settings]\nBApp=org.gnome.Rhythmbox3\n");
    players.apps.add("org.gnome.Rhythmbox3", "Rhythmbox");
    goAlone();
    EXPECT_EQ(c.get(&RefClient::refDisplay), "Rhythmbox");
    tick(0.3);
    clickTile(1);
    // The tile lights all the same; only the script is held back.
    EXPECT_EQ(c.lit.load(), 1);
    EXPECT_TRUE(players.requests().empty());
}

TEST_F(Standalone, TilesPlayAndPauseTheReference) {
    goAlone();
    clickTile(1);
    EXPECT_EQ(c.lit.load(), 1);
    EXPECT_EQ(players.bridge.take(), (Calls {"com.spotify.client: play"}));
    clickTile(2);  // no C on its own
    EXPECT_EQ(c.lit.load(), 1);
    EXPECT_TRUE(players.bridge.take().empty());
    clickTile(0);
    EXPECT_EQ(players.bridge.take(), (Calls {"com.spotify.client: pause"}));
    EXPECT_EQ(c.pressSeq.load(), 0) << "nothing is asked of the program";

    // Not running: B still sends play (it starts Spotify), A sends nothing.
    players.apps.add(kSpotify, "Spotify", false);
    clickTile(1);
    clickTile(0);
    EXPECT_EQ(players.bridge.take(), (Calls {"com.spotify.client: play"}));
}

TEST_F(Standalone, SeekAndPlayPauseGoToTheReference) {
    goAlone();
    // A read has to come first, since the seek below needs the length of 215 s.
    tick(0.3);
    v.waitScripts();
    clickTile(1);
    rig.step(false);
    players.bridge.take();
    const Rect bar = v.barRect(1);
    v.mouseDown(bar.x + bar.w / 2, 236 + 12);
    v.mouseUp(bar.x + bar.w / 2, 236 + 12);
    v.waitScripts();
    // The middle of the bar is half of 215 s, sent with two decimals.
    EXPECT_EQ(players.bridge.take(), (Calls {"com.spotify.client: set player position to 107.50"}));
    // Set by the click itself, without waiting for the next read.
    EXPECT_DOUBLE_EQ(c.refPos.load(), 107.5);
    EXPECT_EQ(c.seekSide.load(), -1) << "no request for a program that is not there";

    rig.step(false);
    const Rect pp = v.ppRect();
    ASSERT_FALSE(pp.empty());
    const bool was = c.refPlaying.load();
    v.mouseDown(pp.x + 17, pp.y + 17 + 12);
    v.waitScripts();
    EXPECT_EQ(players.bridge.take(), (Calls {"com.spotify.client: playpause"}));
    EXPECT_NE(c.refPlaying.load(), was);
    EXPECT_EQ(c.toggleReq.load(), -1);

    // QuickTime Player's form, for a reference that is one.
    settings("[settings]\nBApp=com.apple.QuickTimePlayerX\n");
    players.apps.add(kQuickTime, "QuickTime Player");
    // The reference changed while the view was already on its own, and this press must follow the
    // new settings.
    v.mouseDown(pp.x + 17, pp.y + 17 + 12);
    v.waitScripts();
    EXPECT_EQ(players.bridge.take(),
              (Calls {"com.apple.QuickTimePlayerX: if (count documents) > 0 then\nif playing of document 1 then\npause "
                      "document 1\nelse\nplay document 1\nend if\nend if"}));
}

TEST_F(Standalone, ToolsOpenTheProgramAndSayWhyWhenItCannot) {
    goAlone();
    // Drops the background launch made on going alone, leaving only the one from the click.
    actions->calls.clear();
    v.mouseDown(300, 350 + 12);
    EXPECT_EQ(actions->calls, (Calls {"launch"}));
    EXPECT_EQ(v.flashShown(), "not installed");
    EXPECT_TRUE(c.takeCommands().empty());
}

TEST_F(Standalone, TheReferenceComesFromTheProgramsSettings) {
    EXPECT_EQ(v.localRef(), kSpotify) << "no settings file";
    settings("[settings]\nABundle=x\n");
    EXPECT_EQ(v.localRef(), kSpotify) << "no BApp";
    settings("[settings]\nBApp=\n");
    EXPECT_EQ(v.localRef(), kSpotify) << "an empty BApp";
    // The same key in another section must not be taken, even when it comes first.
    settings("[other]\nBApp=com.apple.Music\n[settings]\nBApp=com.apple.QuickTimePlayerX\n");
    EXPECT_EQ(v.localRef(), kQuickTime);

    // The default file is the program's own.
    testui::Rig other;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old only tells
    // whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(other.view->settingsPath(), dir.string() + "/audio.qrvl.premium.app/settings.ini");
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
