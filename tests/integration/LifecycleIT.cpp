/*
 * Starts the real program on a desktop and checks how it begins and ends: as a hidden helper, with
 * a window, on a signal, with its port taken, and when launched a second time. Each test starts
 * its own instance, waits for its port or a log line, and then judges it by its visible windows,
 * exit status and log. An empty result from waitExit means the process was still running when the
 * wait ran out, so the same call proves both survival and ending.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

TEST(Lifecycle, HelperModeRunsHiddenAndEndsTwelveSecondsAfterStart) {
    QRVL_REQUIRE_DESKTOP();
    // The flag sits between two unrelated arguments, so it has to be found at any position.
    Program p({{"-psn_0_42", "--background", "extra"}, {}});
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    // The clock starts only once the port answers, so start-up time is not counted. That is why
    // the lower bound below is 10 s and not the full twelve.
    double started = monotonicSeconds();
    EXPECT_TRUE(visibleWindowsOf(p.pid()).empty());
    EXPECT_FALSE(p.waitExit(9).has_value());  // still there well inside the grace period
    auto status = p.waitExit(10);
    ASSERT_TRUE(status.has_value()) << "the helper did not end";
    EXPECT_EQ(*status, 0);
    EXPECT_GT(monotonicSeconds() - started, 10.0);
    std::string log = p.log();
    EXPECT_NE(log.find(" app: started\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" app: the plugin went away: its helper quits\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" app: quit normally (Quit menu, Ctrl+Q or the system)\n"), std::string::npos) << log;
}

TEST(Lifecycle, LookAlikeArgumentsStartANormalWindowAndSigtermEndsAtOnce) {
    QRVL_REQUIRE_DESKTOP();
    // Each argument misses the real flag by one detail: a trailing letter, a single dash, an added
    // value. Only an exact match may start the helper.
    Program p({{"--backgroundx", "-background", "--background=1"}, {}});
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    ASSERT_TRUE(waitUntil(5, [&] { return !visibleWindowsOf(p.pid()).empty(); })) << "no window shown";
    EXPECT_EQ(windowName(visibleWindowsOf(p.pid()).front()), "Tessaway Quorvel");
    // 13 s outlasts the helper's twelve, so a program that wrongly took itself for a helper would
    // have ended by now.
    EXPECT_FALSE(p.waitExit(13).has_value()) << "a normal start must not end by itself";
    p.signal(SIGTERM);
    auto status = p.waitExit(2);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    std::string log = p.log();
    EXPECT_NE(log.find(" app: asked to quit (SIGTERM)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("quit normally"), std::string::npos) << "SIGTERM skips the normal termination";
}

TEST(Lifecycle, SignalsAreLoggedByName) {
    QRVL_REQUIRE_DESKTOP();
    for (auto [sig, text] : {std::pair {SIGHUP, " app: SIGHUP\n"}, std::pair {SIGINT, " app: SIGINT\n"}}) {
        // A fresh instance for each signal, as the one before has ended.
        Program p;
        ASSERT_TRUE(p.waitForPort(10)) << p.output();
        p.signal(sig);
        auto status = p.waitExit(2);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);
        EXPECT_NE(p.log().find(text), std::string::npos) << p.log();
    }
}

TEST(Lifecycle, HeldPortGivesTheAlertAndTheProgramEndsWhenItIsDismissed) {
    QRVL_REQUIRE_DESKTOP();
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets bind succeed while old connections on this port are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(9432);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    Program p({{"--background"}, {}});
    // Waits for the log, not the port: the test's own socket is listening there.
    ASSERT_TRUE(p.waitForLog(" app: started", 10));
    double started = monotonicSeconds();
    ASSERT_TRUE(p.waitForLog("alert: Tessaway Quorvel is already open.", 15)) << p.log() << p.output();
    // Thirty times 100 ms is 3 s; the bound of 2 s leaves room for noticing the start line late.
    EXPECT_GT(monotonicSeconds() - started, 2.0) << "thirty attempts 100 ms apart come first";
    std::vector<std::string> shown;
    // The assignment keeps the window list, whose first entry receives the key press below.
    ASSERT_TRUE(waitUntil(5, [&] { return !(shown = visibleWindowsOf(p.pid())).empty(); }));
    EXPECT_FALSE(p.waitExit(1).has_value()) << "the program waits for the user";
    // The user presses Return in the alert.
    shellOutput("xdotool windowfocus --sync " + shown.front() + " key Return 2>&1");
    auto status = p.waitExit(5);
    ASSERT_TRUE(status.has_value()) << "the alert did not end the program";
    EXPECT_EQ(*status, 0);
    EXPECT_NE(p.log().find(" app: quit normally"), std::string::npos) << p.log();
    ::close(holder);
}

TEST(Lifecycle, ASecondLaunchReopensTheRunningHelper) {
    QRVL_REQUIRE_DESKTOP();
    Program p({{"--background"}, {}});
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    EXPECT_TRUE(visibleWindowsOf(p.pid()).empty());
    // Started hidden again by a plugin: still no window.
    Process again = p.spawn({binaryDir() + "/app/tessaway-quorvel", "--background"}, "again.out");
    ASSERT_TRUE(again.waitExit(10).has_value()) << "the second launch should hand over and end";
    EXPECT_TRUE(visibleWindowsOf(p.pid()).empty());
    // Started by the user: the running helper shows its window and stays.
    Process user = p.spawn({binaryDir() + "/app/tessaway-quorvel"}, "user.out");
    auto st = user.waitExit(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
    EXPECT_TRUE(waitUntil(5, [&] { return !visibleWindowsOf(p.pid()).empty(); }));
    // 14 s is longer than a helper lives, so surviving it shows that reopening lifted the limit.
    EXPECT_FALSE(p.waitExit(14).has_value()) << "a reopened helper is a normal program";
    // Only the instance that runs says it started; the launches that handed
    // over to it leave no line without an end.
    std::string log = p.log();
    std::size_t starts = 0;
    // Searching on from at + 1 steps past the match just counted.
    for (std::size_t at = log.find(" app: started\n"); at != std::string::npos; at = log.find(" app: started\n", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << log;
}

}  // namespace
}  // namespace qrvl::test
