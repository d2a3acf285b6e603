// The now-playing helper and its client against a real player: mpv with the
// mpv-mpris plugin, playing two tones the test generates, on a session bus
// of the test's own inside the test desktop.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "platform/Clock.h"
#include "platform/Services.h"
#include "platform/linux/LinuxApps.h"
#include "sources/RefApps.h"
#include "sources/RefNowPlaying.h"
#include "support/TestPlayer.h"
#include "support/Text.h"

namespace qrvl {
namespace {

using test::playerctl;
using test::Process;
using test::split;
using test::waitUntil;

// The client's options and the direct helper runs below both take the helper script and library
// from here, so they exercise the same built files.
const std::string kResources = std::string(QRVL_TEST_BINARY_DIR) + "/resources";

// Every case gets its own directory, bus and mpv, so a paused player or a changed track can't
// carry over into the next case. State is checked from two sides: playerctl tells what mpv itself
// reports, and the helper's lines or the client tell what came through the code under test.
class NowPlayingIT : public ::testing::Test {
protected:
    // The bus has to be up before mpv starts, because the plugin registers the player there. A
    // failed ASSERT here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        dir_ = test::tempDir("np");
        bus_ = std::make_unique<test::PrivateBus>(dir_);
        ASSERT_TRUE(bus_->ok());
        // Both tones last 30 s, which is where the 30000000 microseconds waited for below and the
        // 30.000 in the helper's lines come from. The files are written without a title, so the
        // expected titles are the file names.
        for (auto [name, freq] : {std::pair {"tone-a.wav", "440"}, std::pair {"tone-b.wav", "660"}}) {
            std::string path = dir_ + "/" + name;
            test::shellOutput("sox -n -r 48000 -c 2 -b 16 '" + path + "' synth 30 sine " + freq + " vol 0.2");
            ASSERT_TRUE(std::filesystem::exists(path)) << "sox could not write " << path;
        }
        // --no-config keeps local settings out, so the plugin has to be named as a script. The
        // looping playlist keeps mpv playing however long a case takes.
        mpv_ = Process({"mpv", "--no-config", "--script=/etc/mpv/scripts/mpris.so", "--no-video", "--volume=0", "--no-terminal",
                        "--loop-playlist=inf", dir_ + "/tone-a.wav", dir_ + "/tone-b.wav"},
                       test::currentEnvironment(), dir_ + "/mpv.log");
        // Playing, and past the moment after start when mpv does not know the length yet.
        ASSERT_TRUE(waitUntil(10, [] {
            return playerctl("mpv", "status") == "Playing" && playerctl("mpv", "metadata mpris:length") == "30000000";
        })) << mpv_.output();
    }
    // The player goes first, then the bus it is connected to, and last the directory that holds
    // its tones and log.
    void TearDown() override {
        mpv_ = Process();
        bus_.reset();
        std::filesystem::remove_all(dir_);
    }
    // Sets the resource lookup and leaves the rest at its defaults, including the clock, which the
    // restart test relies on when it compares arrival times.
    RefNowPlaying::Options options() {
        RefNowPlaying::Options o;
        o.resource = [](const std::string& f) { return kResources + "/" + f; };
        return o;
    }
    // The helper's output for about `seconds`, run as the program runs it.
    std::string helperOutput(double seconds, std::map<std::string, std::string> env = test::currentEnvironment()) {
        // The default for `env` is evaluated at each call, so it reflects the environment after
        // SetUp, not the one at program start.
        Process helper({"/usr/bin/perl", kResources + "/nowplaying.pl", kResources + "/libqrvlnp.so", "run"}, env,
                       dir_ + "/helper.out");
        // Running out of time is the normal case here, so the result is ignored and the output is
        // whatever has been written by then.
        helper.waitExit(seconds);
        return helper.output();
    }
    // atof turns text that is no number into 0, so a missing answer fails the comparisons with
    // 12.5 instead of passing unnoticed.
    double position() { return std::atof(playerctl("mpv", "position").c_str()); }

    std::string dir_;
    std::unique_ptr<test::PrivateBus> bus_;
    Process mpv_;
};

TEST_F(NowPlayingIT, MpvIsOfferedUnderItsIdentifierAndName) {
    LinuxApps apps;
    // The free functions called below find the application list through this global, so it has to
    // be set before the first of them.
    QRVLServices().apps = &apps;
    EXPECT_TRUE(waitUntil(5, [] {
        auto open = RefOpenApps();
        return std::find(open.begin(), open.end(), "mpv") != open.end();
    }));
    EXPECT_EQ(RefAppName("mpv"), "mpv Media Player");
    EXPECT_EQ(apps.bundleOfProcess(mpv_.pid()), "mpv");
    EXPECT_TRUE(Running("mpv"));
    // `apps` is a local, so the global must not keep its address after the test. The checks above
    // are EXPECTs, which don't return early, so this line is reached even when one fails.
    QRVLServices().apps = nullptr;
}

// A state line is I, identifier, position, rate, length and title, separated by tabs; an E closes
// each pass. At least three passes must fit into 1.3 s, so that the position can be seen to
// advance between the first and the last.
TEST_F(NowPlayingIT, HelperLinesCarryPositionRateLengthAndTitle) {
    std::vector<double> positions;
    int ends = 0;
    bool active = false;
    for (const std::string& line : split(helperOutput(1.3), '\n')) {
        auto f = split(line, '\t');
        if (f.size() == 1 && f[0] == "E") ++ends;
        if (f.size() == 2 && f[0] == "A" && f[1] == "mpv") active = true;
        if (f[0] != "I") continue;
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_EQ(f[1], "mpv");
        EXPECT_EQ(f[3], "1.00");
        EXPECT_EQ(f[4], "30.000");
        EXPECT_EQ(f[5], "tone-a.wav");
        positions.push_back(std::atof(f[2].c_str()));
    }
    ASSERT_GE(positions.size(), 3u);
    EXPECT_GE(ends, 3);
    EXPECT_TRUE(active);
    EXPECT_GT(positions.back(), positions.front());
    EXPECT_LT(positions.back(), 30);

    // Paused: rate 0. With QRVL_NPDEBUG the diagnostic lines come too.
    test::shellOutput("playerctl -p mpv pause");
    auto env = test::currentEnvironment();
    env["QRVL_NPDEBUG"] = "1";
    std::string out = helperOutput(0.6, env);
    EXPECT_NE(out.find("C\torg.mpris.MediaPlayer2.mpv\tmpv\tmpv\treq=1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("D\tmpv\tinfo=a{sv}\tkeys="), std::string::npos) << out;
    EXPECT_NE(out.find("K\tmpv\t{"), std::string::npos);
    bool pausedLine = false;
    // Each mpv line overwrites the flag, so the last one decides.
    for (const std::string& line : split(out, '\n'))
        if (line.rfind("I\tmpv\t", 0) == 0) pausedLine = split(line, '\t')[3] == "0.00";
    EXPECT_TRUE(pausedLine) << out;
}

// The three players are ready and their faults switched on before the helper starts, so its very
// first pass already meets them. mpv runs alongside as the well-behaved player whose lines must
// keep coming.
TEST_F(NowPlayingIT, MisbehavingPlayersNeitherStopNorBreakTheHelper) {
    using test::TestPlayer;
    TestPlayer nonsense(QRVL_TEST_PLAYER, "nonsense", {"--entry", "org.example.Nonsense", "--playing"},
                        dir_ + "/nonsense.log");
    TestPlayer hanging(QRVL_TEST_PLAYER, "hanging", {"--entry", "org.example.Hanging"}, dir_ + "/hanging.log");
    TestPlayer vanishing(QRVL_TEST_PLAYER, "vanishing", {"--entry", "org.example.Vanishing"}, dir_ + "/vanishing.log");
    ASSERT_TRUE(nonsense.ready() && hanging.ready() && vanishing.ready());
    nonsense.control("SetNonsense", "1");
    hanging.control("SetHang", "true");
    vanishing.control("SetDieOnCall", "true");

    std::string out = helperOutput(2.5);
    int ends = 0, mpvLines = 0;
    bool nonsenseSeen = false;
    for (const std::string& line : split(out, '\n')) {
        auto f = split(line, '\t');
        if (line == "E") ++ends;
        if (f[0] != "I") continue;
        ASSERT_EQ(f.size(), 6u) << line;  // the title stayed one field
        if (f[1] == "mpv") ++mpvLines;
        if (f[1] == "org.example.Nonsense") {
            nonsenseSeen = true;
            EXPECT_EQ(f[4], "0.000");  // a negative length is no length
            EXPECT_EQ(f[5], "Bad Title with controls ");
        }
        EXPECT_NE(f[1], "org.example.Hanging");
    }
    EXPECT_TRUE(nonsenseSeen) << out;
    EXPECT_GE(ends, 2) << out;  // passes went on despite the hanging player
    // One mpv line for each finished pass: the bad neighbours neither suppress it nor cause
    // duplicates.
    EXPECT_EQ(mpvLines, ends) << out;
    EXPECT_TRUE(vanishing.process().waitExit(1).has_value());  // it did vanish mid-call

    nonsense.control("SetNonsense", "2");  // wrong types everywhere, absurd length
    // A fresh helper run, now without the vanished player but with the hanging one still on the
    // bus.
    out = helperOutput(1.0);
    bool seen = false;
    for (const std::string& line : split(out, '\n'))
        if (line.rfind("I\torg.example.Nonsense\t", 0) == 0) seen = true;
    EXPECT_FALSE(seen) << "a position that is not a number gives no state line: " << out;
    EXPECT_NE(out.find("I\tmpv\t"), std::string::npos);
}

TEST_F(NowPlayingIT, WithoutASessionBusTheHelperSaysSoAndEnds) {
    auto env = test::currentEnvironment();
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    std::filesystem::create_directories(dir_ + "/nobus");
    // With the address variable gone, D-Bus clients can still fall back to a socket named bus in
    // the runtime directory. An empty directory closes that way too.
    env["XDG_RUNTIME_DIR"] = dir_ + "/nobus";
    Process helper({"/usr/bin/perl", kResources + "/nowplaying.pl", kResources + "/libqrvlnp.so", "run"}, env,
                   dir_ + "/nobus.out");
    // A missing bus is reported by the printed line, not by the exit status, which stays 0.
    EXPECT_EQ(helper.waitExit(5), 0);
    EXPECT_EQ(helper.output(), "err nomr\n");
}

// Commands block until their helper is done, so mpv's status can be read straight away. What the
// client knows arrives separately through its reader, so those checks have to poll.
TEST_F(NowPlayingIT, ClientReadsAndCommandsMpv) {
    RefNowPlaying np(options());
    np.start();
    double pos = 0, dur = 0;
    bool playing = false;
    // mpv learns the length a moment after it starts playing.
    ASSERT_TRUE(waitUntil(5, [&] { return np.infoFor("mpv", pos, dur, playing) && playing && dur > 0; }));
    EXPECT_DOUBLE_EQ(dur, 30);
    EXPECT_EQ(np.titleFor("mpv"), "tone-a.wav");

    np.command("pause", 0, "mpv");  // returns once the helper is done
    EXPECT_EQ(playerctl("mpv", "status"), "Paused");
    EXPECT_TRUE(waitUntil(3, [&] { return np.infoFor("mpv", pos, dur, playing) && !playing; }));

    // The seek is made while paused, so the position stands still at 12.5 and a tolerance of 0.1 s
    // is enough on both sides.
    np.command("seek", 12.5, "mpv");
    EXPECT_NEAR(position(), 12.5, 0.1);
    EXPECT_TRUE(waitUntil(3, [&] { return np.infoFor("mpv", pos, dur, playing) && std::fabs(pos - 12.5) < 0.1; }));

    // Neither one of the players nor the active one: nothing is sent.
    np.command("play", 0, "org.example.Nobody");
    EXPECT_EQ(playerctl("mpv", "status"), "Paused");
    EXPECT_NEAR(position(), 12.5, 0.1);

    np.command("play", 0, "mpv");
    EXPECT_EQ(playerctl("mpv", "status"), "Playing");

    np.command("next", 0, "mpv");
    // The track change is polled in the player first and then in the client, so a failure shows
    // which of the two did not follow.
    EXPECT_TRUE(waitUntil(3, [] { return playerctl("mpv", "metadata xesam:title") == "tone-b.wav"; }));
    EXPECT_TRUE(waitUntil(3, [&] { return np.titleFor("mpv") == "tone-b.wav"; }));
    np.command("prev", 0, "mpv");
    EXPECT_TRUE(waitUntil(3, [] { return playerctl("mpv", "metadata xesam:title") == "tone-a.wav"; }));
}

TEST_F(NowPlayingIT, AKilledReaderIsReplacedThreeSecondsLater) {
    RefNowPlaying np(options());
    np.start();
    double pos, dur;
    bool playing;
    ASSERT_TRUE(waitUntil(5, [&] { return np.infoFor("mpv", pos, dur, playing); }));
    int first = np.readerPid();
    // Must hold before the kill: a pid of 0 would signal the test's own process group, and -1
    // every process it may signal.
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    double killedAt = test::monotonicSeconds();
    ASSERT_TRUE(waitUntil(10, [&] { return np.readerPid() > 0 && np.readerPid() != first; }));
    // The time is read just after the kill, so the client may have noticed the death slightly
    // earlier; 2.9 instead of 3 allows for that.
    EXPECT_GE(test::monotonicSeconds() - killedAt, 2.9);  // not before the delay
    // The first start and one replacement: the client did not try several times in between.
    EXPECT_EQ(np.readerStarts(), 2);
    // Entries flow again: one that arrives after the restart.
    double restartedAt = systemClock().now();
    EXPECT_TRUE(waitUntil(5, [&] {
        auto e = np.entry("mpv");
        return e && e->arrival > restartedAt;
    }));
    EXPECT_TRUE(np.infoFor("mpv", pos, dur, playing));
}

TEST_F(NowPlayingIT, TheReaderEndsWhenItsOwnerIsKilled) {
    // Orphans come to us, so we can see the reader end and reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Process owner({std::string(QRVL_TEST_BINARY_DIR) + "/tests/nowplaying/np_owner", kResources},
                  test::currentEnvironment(), dir_ + "/owner.out");
    ASSERT_TRUE(waitUntil(5, [&] { return owner.output().find("reader ") != std::string::npos; }));
    // "reader " is 7 characters long, so for "reader 4242" atoi starts at the first digit and
    // gives 4242.
    int reader = std::atoi(owner.output().c_str() + owner.output().find("reader ") + 7);
    ASSERT_GT(reader, 0) << owner.output();
    // SIGKILL can't be caught, so the owner gets no chance to stop its reader. Killing the whole
    // group would end the reader as well and prove nothing.
    owner.signal(SIGKILL);  // the owner only, not its process group
    EXPECT_TRUE(owner.waitExit(5).has_value());
    bool ended = waitUntil(3, [&] {
        int st = 0;
        // Gives 0 while the reader runs and its pid once it has ended, which also reaps it.
        return ::waitpid(reader, &st, WNOHANG) == reader;
    });
    // A reader that is still running is ended and reaped here, so a failing test leaves no process
    // behind.
    if (!ended) {
        ::kill(reader, SIGKILL);
        ::waitpid(reader, nullptr, 0);
    }
    EXPECT_TRUE(ended) << "the reader outlived its owner";
}

}  // namespace
}  // namespace qrvl
