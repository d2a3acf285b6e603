/*
 * Checks how the application starts, hides, shows itself again and quits, and how shortcuts and
 * remote commands reach its operations. Each test builds an AppDelegate on a fake clock and loop,
 * moves time on with loop.advance(), and reads the outcome from the delegate's fields, the
 * published record, the log or the calls the shell recorded. A plugin is imitated by a repeating
 * timer that stamps _lastPlugin, and cancelling that timer is the plugin falling silent. Times add
 * up over a test, so a changed advance shifts every later check in it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "app/AppDelegate.h"
#include "app/Background.h"
#include "link/RefClient.h"
#include "platform/Log.h"
#include "support/FakeLoop.h"
#include "support/RecordingShell.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

// The temporary home and the log are shared by the whole suite, while the clock, loop and shell
// are new for each test. The background flag is a global, so it is reset on both sides of a test
// to keep helper mode from leaking into the next one.
class Lifecycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new test::TempHome;
        // HOME is changed before the log is initialised, because the tests read the log back
        // through this temporary folder.
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
    }
    static void TearDownTestSuite() { delete home; }
    void SetUp() override { gQRVLBackground = 0; }
    void TearDown() override { gQRVLBackground = 0; }

    // Port 0 asks the system for any free port, so tests do not collide with each other or with a
    // running application.
    AppDelegate::Options anyPort() {
        AppDelegate::Options o;
        o.port = 0;
        return o;
    }
    // Counts exact matches only: a recorded call with any extra text is not included.
    int count(const std::string& call) const { return static_cast<int>(std::count(shell.calls.begin(), shell.calls.end(), call)); }

    static test::TempHome* home;
    // The clock is declared ahead of the loop because the loop's initialiser takes it, and members
    // are built in declaration order.
    test::FakeClock clock;
    test::FakeLoop loop {clock};
    test::RecordingShell shell;
};
test::TempHome* Lifecycle::home = nullptr;

// The match is whole and case-sensitive, at any position from the second argument on. The vectors
// have no closing null pointer, so the scan may rely only on the count it is given.
TEST(BackgroundSwitch, OnlyTheExactArgumentAfterTheProgramNameCounts) {
    struct Case {
        std::vector<const char*> argv;
        bool helper;
    } cases[] = {
        {{"tq"}, false},
        {{"tq", "--background"}, true},
        {{"tq", "-x", "--background", "file.wav"}, true},
        {{"tq", "a", "b", "--background"}, true},
        {{"--background"}, false},  // the program name itself is not scanned
        {{"tq", "--background=1"}, false},
        {{"tq", "x--background"}, false},
        {{"tq", "--backgroun"}, false},
        {{"tq", "--Background"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QRVLHasBackgroundSwitch(static_cast<int>(c.argv.size()), c.argv.data()), c.helper) << c.argv.back();
}

// The reference poll joins them once the window shows a player application
// (see the polling tests): at launch both slots are empty.
TEST_F(Lifecycle, LaunchBuildsTheRecordStartsTheLinkAndInstallsThePumpAndThePublisher) {
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    ASSERT_TRUE(d._ui);
    EXPECT_EQ(d._ui->linkUp.load(), 0);
    EXPECT_TRUE(d.serverStarted());
    EXPECT_EQ(d.portAttemptsMade(), 1);
    std::vector<double> periods = loop.periods();
    // Sorted because the order in which the timers are installed does not matter here, only that
    // these two periods are the whole set.
    std::sort(periods.begin(), periods.end());
    EXPECT_EQ(periods, (std::vector<double> {0.02, 0.04}));
    EXPECT_EQ(shell.calls.front(), "buildWindow");
    EXPECT_TRUE(shell.visible);
    EXPECT_EQ(d._startedAt, clock.now());
    EXPECT_EQ(d._syncLead, -1);
    EXPECT_EQ(d._held[2], -200.0);
}

TEST_F(Lifecycle, HeldPortIsRetriedThirtyTimesThenAlertsAndTerminates) {
    // A real socket occupies a port the system picks, and getsockname() then tells which one, so
    // that the delegate can be pointed at it.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening matters as well as binding: on Linux a listening socket keeps the port even from a
    // bind that uses SO_REUSEADDR.
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);

    AppDelegate::Options o;
    o.port = ntohs(a.sin_port);
    AppDelegate d({clock, loop, shell}, o);
    double t0 = clock.now();
    d.applicationDidFinishLaunching();
    // With the first attempt at launch and 0.1 s between attempts, the thirtieth falls at 29 × 0.1
    // = 2.9 s, between the checks at 2.85 and 2.95 s.
    loop.advance(2.85);
    EXPECT_EQ(count("alert: Tessaway Quorvel is already open."), 0);
    loop.advance(0.1);
    EXPECT_EQ(d.portAttemptsMade(), 30);
    EXPECT_EQ(count("alert: Tessaway Quorvel is already open."), 1);
    EXPECT_NEAR(clock.now() - t0, 2.95, 1e-6);
    EXPECT_FALSE(d.serverStarted());
    EXPECT_EQ(loop.timerCount(), 0u);  // no pump, poll or publisher without the link
    EXPECT_EQ(shell.terminations, 0);  // only once the alert is dismissed
    shell.dismissAlert();
    EXPECT_EQ(shell.terminations, 1);
    ::close(holder);
}

// Two limits have to pass before the window returns: 4 s without the plugin and 12 s since launch.
// The plugin stops at about 1.1 s, so the silence is long enough by 5.6 s, but the window stays
// hidden until the step from 11.6 to 12.1 s.
TEST_F(Lifecycle, QuietModeFollowsThePlugin) {
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    loop.advance(1.0);
    EXPECT_FALSE(d._quiet);

    // A plugin starts sending 1 s after start: hidden at the next refresh.
    auto plugin = loop.every(0.033, [&] { d._lastPlugin = clock.now(); });
    loop.advance(0.1);
    EXPECT_TRUE(d._quiet);
    EXPECT_FALSE(shell.visible);
    EXPECT_EQ(d._ui->linkUp.load(), 1);
    // Several refreshes have run by now, yet the shell is told once: the call belongs to the
    // change into quiet mode, not to every refresh.
    EXPECT_EQ(count("accessory"), 1);

    // It stops. Silence of 4 s shows the window again, but not before the
    // 12 s grace after start.
    loop.cancel(plugin);
    loop.advance(4.5);
    EXPECT_EQ(d._ui->linkUp.load(), 0);
    EXPECT_TRUE(d._quiet);  // only 5.6 s since start
    loop.advance(6.0);
    EXPECT_TRUE(d._quiet);  // 11.6 s
    loop.advance(0.5);
    EXPECT_FALSE(d._quiet);
    EXPECT_TRUE(shell.visible);
    EXPECT_EQ(count("regular"), 1);
}

// Reopening sets _forceShow, which outranks a talking plugin. The flag ends when the link drops,
// so a plugin that comes back later hides the window as usual.
TEST_F(Lifecycle, ReopenKeepsTheWindowUntilThePluginLinkDropsOnce) {
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    auto plugin = loop.every(0.033, [&] { d._lastPlugin = clock.now(); });
    loop.advance(0.2);
    ASSERT_TRUE(d._quiet);

    d.applicationShouldHandleReopen();
    loop.advance(1.0);
    EXPECT_FALSE(d._quiet);
    EXPECT_TRUE(shell.visible);
    EXPECT_TRUE(d._forceShow);

    loop.cancel(plugin);
    // Long enough for the link to count as down, but short of the 4 s of silence and the 12 s
    // after launch used elsewhere, so the flag is seen to end on the link alone.
    loop.advance(1.6);  // the link drops: the forced show ends
    EXPECT_FALSE(d._forceShow);
    EXPECT_TRUE(shell.visible);
    plugin = loop.every(0.033, [&] { d._lastPlugin = clock.now(); });
    loop.advance(0.2);
    EXPECT_TRUE(d._quiet);
    EXPECT_FALSE(shell.visible);
}

TEST_F(Lifecycle, HelperEndsTwelveSecondsAfterStartWhenNoPluginComes) {
    gQRVLBackground = 1;
    AppDelegate d({clock, loop, shell}, anyPort());
    // The recording shell does not end the process, so this hook passes the request on to the
    // delegate, as a real quit would.
    shell.onTerminate = [&] { d.applicationWillTerminate(); };
    d.applicationDidFinishLaunching();
    EXPECT_TRUE(d._quiet);
    EXPECT_FALSE(shell.visible);
    loop.advance(11.95);
    EXPECT_EQ(shell.terminations, 0);
    loop.advance(0.1);
    // At least one, not exactly one: the loop goes on running after the request, so a later
    // refresh may ask again.
    EXPECT_GE(shell.terminations, 1);
    std::string log = home->log();
    EXPECT_NE(log.find("app: the plugin went away: its helper quits\n"), std::string::npos);
    EXPECT_NE(log.find("app: quit normally (Quit menu, Ctrl+Q or the system)\n"), std::string::npos);
}

// The 20 s of talking go well past the 12 s start limit, which shows that a plugin lifts it. After
// the last stamp only the silence counts: 3.9 s is too short, 4.1 s is enough.
TEST_F(Lifecycle, HelperStaysWhileAPluginTalksAndLeavesFourSecondsAfterIt) {
    gQRVLBackground = 1;
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    auto plugin = loop.every(0.033, [&] { d._lastPlugin = clock.now(); });
    loop.advance(20.0);
    EXPECT_EQ(shell.terminations, 0);
    loop.cancel(plugin);
    loop.advance(3.9);
    EXPECT_EQ(shell.terminations, 0);
    loop.advance(0.2);
    EXPECT_GE(shell.terminations, 1);
}

// No plugin ever talks here, so a helper would have quit at 12 s. Waiting 30 s proves that
// reopening turned it into an ordinary application.
TEST_F(Lifecycle, ReopenLeavesHelperMode) {
    gQRVLBackground = 1;
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    d.applicationShouldHandleReopen();
    EXPECT_EQ(gQRVLBackground, 0);
    loop.advance(30.0);
    EXPECT_EQ(shell.terminations, 0);
    EXPECT_TRUE(shell.visible);
}

TEST_F(Lifecycle, FlashMessagesLastTheirTimeAndTheNewestWins) {
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    d.flash("Loop on B");
    // Messages reach the record through a timer, not at once. A step of 0.05 s covers a run of
    // even the slower 0.04 s timer.
    loop.advance(0.05);
    EXPECT_EQ(d._ui->get(&RefClient::flashText), "Loop on B");
    loop.advance(3.0);
    d.flash("Match Level: every side at the same loudness", 2.0);
    loop.advance(0.05);
    EXPECT_EQ(d._ui->get(&RefClient::flashText), "Match Level: every side at the same loudness");
    // Together with the 0.05 s step above, 2.05 s have passed since the second message, just over
    // the 2.0 s it was given.
    loop.advance(2.0);
    EXPECT_EQ(d._ui->get(&RefClient::flashText), "");
}

}  // namespace
}  // namespace qrvl

namespace qrvl {
namespace {

// The desktop's answer, given by the test.
struct FakeHotKeys : HotKeys {
    // Both callbacks are kept so that the test can play the desktop: `settled` reports which keys
    // were granted, and `handler` presses one.
    Handler handler;
    Settled settled;
    void registerKeys(Handler h, Settled s) override {
        handler = std::move(h);
        settled = std::move(s);
    }
};

// The triggers stand in the order A, B, C, Mono, A/B. The hint names a shared modifier prefix
// once, as in Ctrl+Alt+1 / 2 / 3, but writes the keys out in full when the prefixes differ. Sides
// without a key are left out of the hint, while the log lists them as "none". The A/B key gets a
// sentence of its own when no side has one.
TEST_F(Lifecycle, TheToolsHintAndTheLogSayHowTheGlobalShortcutsAreReached) {
    FakeHotKeys keys;
    AppDelegate::Platform platform {clock, loop, shell};
    platform.hotKeys = &keys;
    AppDelegate d(platform, anyPort());
    d.applicationDidFinishLaunching();
    ASSERT_TRUE(keys.settled) << "the keys are registered once the link is up";
    using K = HotKeys::Kind;
    struct Case {
        K kind;
        std::array<std::string, 5> triggers;
        std::string hint, logged;
    } cases[] = {
        {K::X11,
         {"Ctrl+Alt+1", "Ctrl+Alt+2", "Ctrl+Alt+3", "Ctrl+Alt+M", "Ctrl+Alt+B"},
         "Ctrl+Alt+1 / 2 / 3 switch A / B / C from any app",
         "hot keys: grabbed on the X display: A Ctrl+Alt+1, B Ctrl+Alt+2, C Ctrl+Alt+3, Mono Ctrl+Alt+M, A/B "
         "Ctrl+Alt+B"},
        // The desktop chose other keys, some with other modifiers.
        {K::Portal,
         {"Super+F1", "Super+F2", "Shift+Super+F3", "", ""},
         "Super+F1 / Super+F2 / Shift+Super+F3 switch A / B / C from any app",
         "hot keys: from the desktop's shortcuts portal: A Super+F1, B Super+F2, C Shift+Super+F3, Mono none, A/B "
         "none"},
        {K::Portal, {"", "Meta+B", "", "", ""}, "Meta+B switches to B from any app", "B Meta+B"},
        {K::Portal, {"", "Ctrl+Alt+2", "Ctrl+Alt+3", "", ""}, "Ctrl+Alt+2 / 3 switch B / C from any app", "C Ctrl+Alt+3"},
        {K::Portal, {"", "", "", "", "Ctrl+Alt+B"}, "Ctrl+Alt+B switches between A and B from any app", "A/B Ctrl+Alt+B"},
        {K::None,
         {},
         "Bind keys to tessaway-quorvel --press-a / -b / -c in your keyboard settings",
         "hot keys: no global shortcuts on this desktop; bind the remote commands (tessaway-quorvel --press-a, "
         "--press-b, --press-c, --mono, --toggle-ab) as custom shortcuts in its keyboard settings"},
    };
    for (const Case& c : cases) {
        // Settling again replaces the hint, so one delegate can go through all the cases in turn.
        keys.settled({c.kind, c.triggers});
        EXPECT_EQ(d._ui->get(&RefClient::keysHint), c.hint);
        EXPECT_NE(home->log().find(c.logged), std::string::npos) << c.logged;
    }
    // Whatever stands behind them, the keys reach the same operations.
    d._slots[0].kind = Slot::kApp;
    // B needs a source before its key is pressed. The handler's numbers count the triggers from 1,
    // so 2 is B and 5 is the A/B switch, which goes back from B to A.
    d._slots[0].app = "org.example.One";
    keys.handler(2);
    EXPECT_EQ(d._side, 1);
    keys.handler(5);
    EXPECT_EQ(d._side, 0);
}

// The cases run in order on one delegate, and each starts from the state the one before it left.
// From C the first toggle goes to A, the second to B; reordering the rows would change what they
// prove.
TEST_F(Lifecycle, RemoteCommandsAreTheHotKeysMenuItemsAndToolTiles) {
    AppDelegate d({clock, loop, shell}, anyPort());
    d.applicationDidFinishLaunching();
    // Both slots get an application so that B and C have something to switch to.
    for (int i = 0; i < 2; ++i) {
        d._slots[i].kind = Slot::kApp;
        d._slots[i].app = i ? "org.example.Two" : "org.example.One";
    }
    struct Case {
        const char* action;
        std::function<bool()> done;
    } cases[] = {
        {"press-c", [&] { return d._side == 2; }},  {"toggle-ab", [&] { return d._side == 0; }},
        {"toggle-ab", [&] { return d._side == 1; }}, {"press-a", [&] { return d._side == 0; }},
        {"press-b", [&] { return d._side == 1; }},  {"mono", [&] { return d._mono; }},
        {"auto", [&] { return d._autoOn; }},        {"blind", [&] { return d._blind; }},
        {"match", [&] { return d._flashText.rfind("Measuring", 0) == 0; }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(d.remoteCommand(c.action)) << c.action;
        EXPECT_TRUE(c.done()) << c.action;
    }
    // An unknown word is refused through the return value, which lets the caller tell it from a
    // command that ran.
    EXPECT_FALSE(d.remoteCommand("press-d"));
}

}  // namespace
}  // namespace qrvl
