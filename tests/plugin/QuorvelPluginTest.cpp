// One plugin instance against a stand-in for the program on a loopback
// port: what it sends, how the program's answers set the DAW's gain, and
// that whatever the program does or fails to do, the DAW is never left
// muted.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "link/StateLines.h"
#include "plugin/QuorvelPlugin.h"
#include "ui/ViewActions.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "support/Text.h"

namespace qrvl {
namespace {

using test::monotonicSeconds;
using test::waitUntil;

// The program's end: listens on an ephemeral loopback port, accepts the
// plugin, and reads and writes lines when told to.
class FakeProgram {
public:
    FakeProgram() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~FakeProgram() {
        drop();
        if (listen_ >= 0) ::close(listen_);
    }
    int port() const { return port_; }
    bool accept(double seconds = 3) {
        pollfd p {listen_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
        fd_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        return fd_ >= 0;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void send(const std::string& bytes) {
        if (fd_ >= 0) [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The next complete line within `seconds`, or empty.
    std::string readLine(double seconds = 2) {
        const double until = monotonicSeconds() + seconds;
        for (;;) {
            const std::size_t nl = in_.find('\n');
            if (nl != std::string::npos) {
                std::string l = in_.substr(0, nl);
                in_.erase(0, nl + 1);
                return l;
            }
            const double left = until - monotonicSeconds();
            pollfd p {fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return {};
            char b[4096];
            const ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return {};
            in_.append(b, static_cast<std::size_t>(n));
        }
    }
    // The next status line, answered with `answer` (lines without their
    // newlines).
    std::string serve(const std::vector<std::string>& answer) {
        for (int i = 0; i < 50; ++i) {
            std::string l = readLine();
            if (l.empty()) return {};
            if (l[0] != 'P') continue;
            std::string all;
            for (const std::string& a : answer) all += a + "\n";
            send(all);
            return l;
        }
        return {};
    }

private:
    int listen_ = -1, fd_ = -1, port_ = 0;
    std::string in_;
};

SValues shown(int lit) {
    SValues s;
    s.lit = lit;
    return s;
}

// The answers of a program with `lit` shown, the DAW on air or not, and
// A's gain factor.
std::vector<std::string> answer(int lit, int air, bool dawOn, double gain = 1) {
    return {RefLineS(shown(lit)), RefLineP(air, dawOn ? 1 : 0), RefLineG(gain), RefLineW(41)};
}

class Plugin : public ::testing::Test {
protected:
    // The plugin's log lines go to this home's log.
    Plugin() { ::setenv("HOME", home.dir.c_str(), 1); }
    QuorvelPlugin::Options options() {
        QuorvelPlugin::Options o;
        o.port = program.port();
        o.launch = false;
        return o;
    }
    // Serves the program's answers until the plugin's target is `want`.
    bool serveUntil(const std::vector<std::string>& a, float want, double seconds = 2) {
        const double until = monotonicSeconds() + seconds;
        while (monotonicSeconds() < until) {
            if (program.serve(a).empty()) return false;
            if (plugin->dsp().target() == want) return true;
        }
        return false;
    }
    test::TempHome home;
    FakeProgram program;
    std::unique_ptr<QuorvelPlugin> plugin;
};

TEST_F(Plugin, TheDawIsHeardExactlyWhileSideAIsOnAirAtItsMatchGain) {
    plugin = std::make_unique<QuorvelPlugin>(48000, options());
    ASSERT_TRUE(program.accept());
    EXPECT_EQ(plugin->dsp().target(), 1.0f) << "nothing answered yet: unity";
    EXPECT_TRUE(serveUntil(answer(1, 1, false), 0.0f)) << "B on air";
    EXPECT_TRUE(serveUntil(answer(0, 0, true, 0.5012), 0.5012f)) << "A on air, matched";
    // The blind test: the shown tile is not the side. The P line tells.
    EXPECT_TRUE(serveUntil(answer(2, 0, true), 1.0f)) << "tile 3 stands for A";
    EXPECT_TRUE(serveUntil(answer(0, 2, false), 0.0f)) << "tile 1 stands for C";
    EXPECT_TRUE(serveUntil(answer(0, -1, false), 0.0f)) << "the side hidden, the DAW still silent";
    // An absurd gain factor never raises the DAW beyond +12 dB.
    EXPECT_TRUE(serveUntil(answer(0, 0, true, 1e9), 3.981f));
}

TEST_F(Plugin, AProgramWithoutTheSideLineIsFollowedByItsLitSide) {
    plugin = std::make_unique<QuorvelPlugin>(48000, options());
    ASSERT_TRUE(program.accept());
    EXPECT_TRUE(serveUntil({RefLineS(shown(2)), RefLineG(1)}, 0.0f));
    EXPECT_TRUE(serveUntil({RefLineS(shown(0)), RefLineG(0.25)}, 0.25f));
}

TEST_F(Plugin, StatusLinesCarryTheTransportAndTheMeasuredMix) {
    plugin = std::make_unique<QuorvelPlugin>(48000, options());
    ASSERT_TRUE(program.accept());
    PluginDsp& d = plugin->dsp();
    d.transport(true, 48000 * 30.5, true, 1);
    std::vector<float> l(1024), r(1024), o(1024);
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < 1024; ++k) l[k] = r[k] = static_cast<float>(0.1 * std::sin(2 * M_PI * 1000 * (i * 1024 + k) / 48000.0));
        d.run(l.data(), r.data(), o.data(), o.data(), 1024);
    }
    std::string line;
    for (int i = 0; i < 5; ++i) line = program.serve(answer(0, 0, true));
    std::vector<std::string> f = test::split(line, ' ');
    ASSERT_EQ(f.size(), 13u) << line;
    EXPECT_EQ(f[0], "P");
    EXPECT_NEAR(std::stod(f[1]), 30.5 + 100 * 1024 / 48000.0, 0.01);
    EXPECT_EQ(f[2], "1") << "playing";
    EXPECT_GT(std::stod(f[5]), -30.0) << "mix level";
    EXPECT_NEAR(std::stod(f[9]), 0.1, 0.01) << "peak";
    EXPECT_GT(std::stod(f[10]), -40.0) << "loudness";
    EXPECT_NEAR(std::stod(f[11]), -20.0, 0.2) << "left ring";
    // The record the UI draws from shows the same side A.
    EXPECT_NEAR(plugin->record()->aPos.load(), std::stod(f[1]), 0.1);
    EXPECT_TRUE(plugin->record()->aPlaying.load());
}

TEST_F(Plugin, APressFromTheViewGoesOutAtOnce) {
    plugin = std::make_unique<QuorvelPlugin>(48000, options());
    ASSERT_TRUE(program.accept());
    std::string first = program.serve(answer(0, 0, true));
    ASSERT_FALSE(first.empty());
    plugin->record()->press(2);
    plugin->record()->cmd("match");
    const double at = monotonicSeconds();
    plugin->requestsPending();
    std::string x = program.readLine(1);
    std::string p = program.readLine(1);
    while (!p.empty() && p.rfind("P ", 0) == 0 && test::split(p, ' ')[4] != "2") p = program.readLine(1);
    EXPECT_LT(monotonicSeconds() - at, 0.03) << "not held back until the next status period";
    EXPECT_EQ(x, "X match");
    std::vector<std::string> f = test::split(p, ' ');
    ASSERT_GE(f.size(), 5u) << p;
    EXPECT_EQ(f[4], "2");
    EXPECT_NE(f[3], test::split(first, ' ')[3]) << "the press counter moved";
}

TEST_F(Plugin, WhateverTheProgramDoesTheDawComesBackAtUnity) {
    plugin = std::make_unique<QuorvelPlugin>(48000, options());
    ASSERT_TRUE(program.accept());
    PluginDsp& d = plugin->dsp();

    // Garbage, a line of the wrong kind and broken numbers change nothing.
    ASSERT_TRUE(serveUntil(answer(1, 1, false), 0.0f));
    for (const std::string& bad : {std::string("P 0 1 2"), std::string("P 0 x"), std::string("\x01\xff garbage"),
                                   std::string(), std::string("G nan"), std::string("G -1")}) {
        program.serve({bad});
        program.serve({bad});
        EXPECT_EQ(d.target(), 0.0f) << bad;
    }

    // It stops answering: unity after a second, not before.
    ASSERT_FALSE(program.serve(answer(1, 1, false)).empty());
    const double quiet = monotonicSeconds();
    ASSERT_TRUE(waitUntil(2, [&] { return d.target() == 1.0f; }));
    EXPECT_GT(monotonicSeconds() - quiet, 0.8);
    EXPECT_LT(monotonicSeconds() - quiet, 1.3);
    EXPECT_FALSE(plugin->answering());

    // It answers again, then sends a line without end: dropped, and the
    // plugin connects again.
    ASSERT_TRUE(serveUntil(answer(1, 1, false), 0.0f));
    program.send(std::string(70000, 'S'));
    ASSERT_TRUE(waitUntil(2, [&] { return d.target() == 1.0f; })) << "dropped: unity at once";
    program.drop();
    ASSERT_TRUE(program.accept()) << "connects again";
    ASSERT_TRUE(serveUntil(answer(2, 2, false), 0.0f));

    // It goes away: unity at once, not after the stale second.
    program.drop();
    const double gone = monotonicSeconds();
    ASSERT_TRUE(waitUntil(1, [&] { return d.target() == 1.0f; }));
    EXPECT_LT(monotonicSeconds() - gone, 0.2);
}

TEST_F(Plugin, ItStartsTheProgramWhenNoneRunsOnlyOnceInUse) {
    const std::string marker = (home.dir / "started").string();
    const std::string fake = (home.dir / "fake-quorvel").string();
    {
        std::ofstream f(fake);
        f << "#!/bin/sh\necho \"$@\" >> '" << marker << "'\n";
    }
    std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
    QuorvelPlugin::Options o;
    o.port = 1;  // nothing listens there
    o.program = fake;
    plugin = std::make_unique<QuorvelPlugin>(48000, o);
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    EXPECT_FALSE(std::filesystem::exists(marker)) << "a plugin the host has not activated starts nothing";
    plugin->activate();
    ASSERT_TRUE(waitUntil(3, [&] { return std::filesystem::exists(marker); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream in(marker);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "--background\n") << "once, in the background";
    // The view's stand-alone mode asking as well starts no second copy.
    std::string why;
    EXPECT_TRUE(plugin->actions()->launchApp(true, why));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::ifstream again(marker);
    std::string after((std::istreambuf_iterator<char>(again)), {});
    EXPECT_EQ(after, "--background\n");
}

}  // namespace
}  // namespace qrvl
