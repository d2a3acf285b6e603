// The player bridge and the application directory against the tests' own
// MPRIS player on the test desktop's session bus: the scripted-player path
// (the player claims Spotify's or QuickTime Player's identity) and players
// that misbehave.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/Services.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "sources/RefApps.h"
#include "sources/RefScript.h"
#include "support/Text.h"
#include "support/TestPlayer.h"

namespace qrvl {
namespace {

using test::playerctl;
using test::TestPlayer;
using test::waitUntil;

// Answers with five fields joined by tabs, which the tests index in this order: state, position,
// duration, title, artist. The text has to match the form the bridge recognises exactly; even an
// added newline at the end makes it an unknown script.
const char* kRead =
    "set AppleScript's text item delimiters to tab\n"
    "return {(player state) as string, (player position) as string, (duration of current track) as string, "
    "(name of current track) as string, (artist of current track) as string} as string";
// The document form has four fields and no artist, and its first field is true or false instead of
// a state word. With no document open the answer is an empty string.
const char* kReadDoc =
    "if (count documents) = 0 then return \"\"\nset AppleScript's text item delimiters to tab\n"
    "return {(playing of document 1) as string, (current time of document 1) as string, "
    "(duration of document 1) as string, (name of document 1) as string} as string";

double number(const std::string& s) { return std::atof(s.c_str()); }

// Gives each test its own bus, directory of applications and bridge. The last two are also
// published through QRVLServices, so the tests can mix direct calls on apps and bridge with free
// functions such as RefRead, Tell and RefSkip.
class PlayersIT : public ::testing::Test {
protected:
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        dir_ = test::tempDir("players");
        bus_ = std::make_unique<test::PrivateBus>(dir_);
        ASSERT_TRUE(bus_->ok());
        apps = std::make_unique<LinuxApps>();
        bridge = std::make_unique<MprisBridge>();
        QRVLServices().apps = apps.get();
        QRVLServices().scripts = bridge.get();
    }
    // The service pointers are cleared before the objects they point to are destroyed, and the bus
    // goes after its two users. The folder is removed last because the players' logs are in it.
    // GoogleTest runs this even when SetUp stopped early, so the unique_ptrs may still be null
    // here.
    void TearDown() override {
        QRVLServices().apps = nullptr;
        QRVLServices().scripts = nullptr;
        apps.reset();
        bridge.reset();
        bus_.reset();
        std::filesystem::remove_all(dir_);
    }
    // The bus suffix also names the player's log file, so two players in one test need different
    // suffixes. EXPECT is used because ASSERT can only return from a void function; a player that
    // failed to start is therefore still handed back, with its output in the failure message.
    std::unique_ptr<TestPlayer> start(const std::string& bus, std::vector<std::string> extra) {
        auto p = std::make_unique<TestPlayer>(QRVL_TEST_PLAYER, bus, extra, dir_ + "/" + bus + ".log");
        EXPECT_TRUE(p->ready()) << p->output();
        return p;
    }
    std::unique_ptr<TestPlayer> spotify() {
        return start("spotify", {"--entry", "spotify", "--identity", "Spotify", "--spotify"});
    }

    std::string dir_;
    std::unique_ptr<test::PrivateBus> bus_;
    std::unique_ptr<LinuxApps> apps;
    std::unique_ptr<MprisBridge> bridge;
};

TEST_F(PlayersIT, SpotifyIdentityIsKnownToTheDirectory) {
    auto player = spotify();
    // Polled for up to five seconds, since a player that is ready need not have been noticed by
    // the directory yet.
    ASSERT_TRUE(waitUntil(5, [&] { return apps->running(kSpotify); }));
    EXPECT_EQ(apps->bundleOfProcess(player->pid()), kSpotify);
    auto pids = apps->processesOf(kSpotify);
    EXPECT_NE(std::find(pids.begin(), pids.end(), player->pid()), pids.end());
    auto open = RefOpenApps();
    EXPECT_NE(std::find(open.begin(), open.end(), kSpotify), open.end());
    // No desktop entry for it here: the name the player gives itself.
    EXPECT_EQ(RefAppName(kSpotify), "Spotify");

    player.reset();  // killed and reaped
    EXPECT_TRUE(waitUntil(5, [&] { return !apps->running(kSpotify); }));
    EXPECT_FALSE(bridge->run(kSpotify, kRead).ok);
}

TEST_F(PlayersIT, BrowserHelperProcessesReportAsTheirPlayer) {
    // A helper process of the "browser" (a copy of sleep named as WebKit's
    // web process), started by a player that claims to be Epiphany.
    std::string helper = dir_ + "/WebKitWebProcess";
    std::filesystem::copy_file("/bin/sleep", helper);
    // The copy must be executable by its owner, or the player could not start it as a child.
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    // The 60 is the argument to the copied sleep, which keeps the helper alive well beyond the
    // waits below. The bus name ends in .instance_7, yet the directory has to report plain
    // org.gnome.Epiphany.
    auto player = start("epiphany.instance_7", {"--child", helper, "60"});
    ASSERT_TRUE(waitUntil(5, [&] { return apps->running("org.gnome.Epiphany"); }));
    std::string out = player->output();
    std::size_t at = out.find("child ");
    ASSERT_NE(at, std::string::npos) << out;
    // The marker "child " is six characters long, so atoi starts on the first digit of the process
    // id and stops at the first character that is not one.
    int child = std::atoi(out.c_str() + at + 6);
    EXPECT_TRUE(waitUntil(3, [&] { return apps->bundleOfProcess(child) == "org.gnome.Epiphany"; }))
        << apps->bundleOfProcess(child);
    auto pids = apps->processesOf("org.gnome.Epiphany");
    EXPECT_NE(std::find(pids.begin(), pids.end(), child), pids.end());
}

TEST_F(PlayersIT, ScriptedSpotifyIsReadAndControlled) {
    auto player = spotify();
    ASSERT_TRUE(waitUntil(5, [&] { return Running(kSpotify); }));

    auto read = [&] { return bridge->run(kSpotify, kRead); };
    ScriptBridge::Result r = read();
    ASSERT_TRUE(r.ok) << r.error;
    auto f = test::split(r.text, '\t');
    ASSERT_EQ(f.size(), 5u) << r.text;
    EXPECT_EQ(f[0], "paused");
    EXPECT_EQ(f[2], "215000");  // milliseconds, as Spotify answers
    EXPECT_EQ(f[3], "Song Alpha0");
    EXPECT_EQ(f[4], "Test Artist");
    RefState s = RefRead(kSpotify);
    EXPECT_TRUE(s.ok);
    // The script answer of 215000 milliseconds has become 215 seconds by the time RefRead returns
    // it.
    EXPECT_DOUBLE_EQ(s.dur, 215);
    EXPECT_EQ(s.title, "Song Alpha0 – Test Artist");

    EXPECT_TRUE(bridge->run(kSpotify, "play").ok);
    // The state is asked for by a second route, so a bridge that reported success without moving
    // the player would fail here.
    EXPECT_EQ(playerctl("spotify", "status"), "Playing");
    EXPECT_EQ(test::split(read().text, '\t')[0], "playing");
    EXPECT_TRUE(bridge->run(kSpotify, "pause").ok);
    EXPECT_EQ(playerctl("spotify", "status"), "Paused");
    EXPECT_TRUE(bridge->run(kSpotify, "playpause").ok);
    EXPECT_EQ(playerctl("spotify", "status"), "Playing");
    // Paused again before the position checks, so that playback does not run past the 0.1 second
    // tolerance.
    EXPECT_TRUE(bridge->run(kSpotify, "pause").ok);

    EXPECT_TRUE(bridge->run(kSpotify, "set player position to 12.50").ok);
    EXPECT_NEAR(number(playerctl("spotify", "position")), 12.5, 0.1);
    EXPECT_NEAR(number(test::split(read().text, '\t')[1]), 12.5, 0.1);

    EXPECT_TRUE(bridge->run(kSpotify, "next track").ok);
    EXPECT_EQ(playerctl("spotify", "metadata xesam:title"), "Song Bravo0");
    EXPECT_TRUE(bridge->run(kSpotify, "previous track").ok);
    EXPECT_EQ(playerctl("spotify", "metadata xesam:title"), "Song Alpha0");

    r = bridge->run(kSpotify, RefTrackIdScript(kSpotify));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.text, "spotify:track:Alpha0");

    // Another track: opened by its URI, then moved to the position.
    r = bridge->run(kSpotify, RefPlayTrackScript(kSpotify, "spotify:track:Charlie0", 30));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(playerctl("spotify", "metadata xesam:title"), "Song Charlie0");
    EXPECT_EQ(playerctl("spotify", "status"), "Playing");
    // The tolerance is wider than before because the track is now playing while it is being read.
    EXPECT_NEAR(number(playerctl("spotify", "position")), 30, 0.5);
    EXPECT_NE(player->output().find("call OpenUri spotify:track:Charlie0"), std::string::npos);

    // The same track: only told to play, no track is opened again.
    EXPECT_TRUE(bridge->run(kSpotify, "pause").ok);
    r = bridge->run(kSpotify, RefPlayTrackScript(kSpotify, "spotify:track:Charlie0", 5));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(playerctl("spotify", "status"), "Playing");
    // The 5 passed in is not applied when the track is already current: playback goes on from
    // about 30, so the position stays above 20.
    EXPECT_GT(number(playerctl("spotify", "position")), 20);
    std::string log = player->output();
    // The first and last match being the same one means a single OpenUri in the whole log; the
    // earlier check already proved there is at least one.
    EXPECT_EQ(log.find("call OpenUri"), log.rfind("call OpenUri"));

    // A track the player does not know, and texts that are no script of ours.
    EXPECT_FALSE(bridge->run(kSpotify, RefPlayTrackScript(kSpotify, "spotify:track:Nope", 1)).ok);
    r = bridge->run(kSpotify, "do shell script \"touch " + dir_ + "/pwned\"");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, MprisBridge::kSyntax);
    // Shows that the text was turned down as a whole and that no part of it reached a shell.
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/pwned"));
}

TEST_F(PlayersIT, RefusalLandsInTheDeniedSetUntilTheNextSuccess) {
    auto player = spotify();
    ASSERT_TRUE(waitUntil(5, [&] { return Running(kSpotify); }));
    player->control("SetDeny", "true");
    ScriptBridge::Result r = bridge->run(kSpotify, "play");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ScriptBridge::kDenied);
    // Through Tell the same refusal comes back as an empty optional, and the application is then
    // listed as denied.
    EXPECT_FALSE(Tell(kSpotify, "play").has_value());
    EXPECT_TRUE(RefIsDenied(kSpotify));
    EXPECT_NE(player->output().find("deny Play"), std::string::npos);
    // The log holds a deny entry and no call entry, so the request did reach the player and was
    // refused there, not dropped on our side.
    EXPECT_EQ(player->output().find("call Play"), std::string::npos);

    player->control("SetDeny", "false");
    EXPECT_TRUE(Tell(kSpotify, "play").has_value());
    EXPECT_FALSE(RefIsDenied(kSpotify));
    EXPECT_EQ(playerctl("spotify", "status"), "Playing");
}

TEST_F(PlayersIT, QuickTimeDocumentForms) {
    auto player = start("qt", {"--entry", "com.apple.QuickTimePlayerX", "--identity", "QuickTime Player"});
    ASSERT_TRUE(waitUntil(5, [&] { return Running(kQuickTime); }));
    ScriptBridge::Result r = bridge->run(kQuickTime, kReadDoc);
    ASSERT_TRUE(r.ok);
    // The duration is in seconds with three decimals here, where the Spotify form gives whole
    // milliseconds.
    EXPECT_EQ(r.text, "false\t0.000\t215.000\tSong Alpha0");
    EXPECT_TRUE(bridge->run(kQuickTime, "if (count documents) > 0 then play document 1").ok);
    EXPECT_EQ(playerctl("qt", "status"), "Playing");
    // The toggle depends on the current state: the step before left the document playing, so this
    // run has to take the pause branch.
    EXPECT_TRUE(bridge->run(kQuickTime, "if (count documents) > 0 then\nif playing of document 1 then\npause document 1\n"
                                        "else\nplay document 1\nend if\nend if")
                    .ok);
    EXPECT_EQ(playerctl("qt", "status"), "Paused");
    EXPECT_TRUE(bridge->run(kQuickTime, "if (count documents) > 0 then set current time of document 1 to 42.00").ok);
    EXPECT_NEAR(number(playerctl("qt", "position")), 42, 0.1);
    RefSkip(kQuickTime, false);  // previous: back to the start of the document
    EXPECT_NEAR(number(playerctl("qt", "position")), 0, 0.1);
}

// One player goes through all the faults in turn. Nonsense and hanging are switched off again
// before the next step, and dying comes last because no process is left after it.
TEST_F(PlayersIT, MisbehavingPlayersNeverHoldUsUp) {
    auto player = spotify();
    ASSERT_TRUE(waitUntil(5, [&] { return Running(kSpotify); }));

    // Nonsense metadata: control characters, a negative length.
    player->control("SetNonsense", "1");
    ScriptBridge::Result r = bridge->run(kSpotify, kRead);
    ASSERT_TRUE(r.ok);
    auto f = test::split(r.text, '\t');
    // A tab left inside the title or artist would split into extra fields, so a count of five
    // shows that the control characters were replaced. The negative length reads as 0.
    ASSERT_EQ(f.size(), 5u) << r.text;
    EXPECT_EQ(f[2], "0");
    EXPECT_EQ(f[3], "Bad Title with controls ");
    EXPECT_EQ(f[4], "Tab Artist");
    // Wrong types everywhere and an absurd length.
    player->control("SetNonsense", "2");
    r = bridge->run(kSpotify, kRead);
    ASSERT_TRUE(r.ok);
    f = test::split(r.text, '\t');
    ASSERT_EQ(f.size(), 5u) << r.text;
    EXPECT_EQ(f[1], "0.000");
    EXPECT_EQ(f[2], "0");
    // No usable track id: moved by the difference from a position it cannot give.
    EXPECT_TRUE(bridge->run(kSpotify, "set player position to 10.00").ok);
    // MPRIS's SetPosition has to name the current track, while Seek takes only an offset, so Seek
    // is the call that must appear in the log.
    EXPECT_NE(player->output().find("call Seek"), std::string::npos);
    player->control("SetNonsense", "0");

    // A player that never answers: the call ends with the timeout, and the
    // directory still answers from what it knows.
    player->control("SetHang", "true");
    r = bridge->run(kSpotify, kRead);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, MprisBridge::kTimedOut);
    EXPECT_TRUE(apps->running(kSpotify));
    player->control("SetHang", "false");
    // The timed-out call leaves nothing behind that spoils the next one: the same bridge reads
    // normally once the player answers.
    EXPECT_TRUE(bridge->run(kSpotify, kRead).ok);

    // A player that goes away in the middle of a call.
    player->control("SetDieOnCall", "true");
    r = bridge->run(kSpotify, "play");
    EXPECT_FALSE(r.ok);
    // Waiting for the exit settles the order of events, so the read below meets a player that is
    // already gone and must report kNotRunning instead of some other failure.
    EXPECT_TRUE(player->process().waitExit(5).has_value());
    r = bridge->run(kSpotify, kRead);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, MprisBridge::kNotRunning);
}

}  // namespace
}  // namespace qrvl
