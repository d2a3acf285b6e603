#pragma once

// One launched controller on an ephemeral port, with an injected clock and
// main loop, a recording window shell, the player doubles and a home folder
// of its own for the log. Lines the controller sends to a "plugin" are read
// from the far end of a socket pair.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/Background.h"
#include "link/RefClient.h"
#include "platform/Log.h"
#include "sources/PlayerDoubles.h"
#include "support/FakeLoop.h"
#include "support/RecordingShell.h"
#include "support/TempHome.h"

namespace qrvl::test {

// The plugin's end of a connection that the controller answers on.
struct PluginEnd {
    int mine = -1;   // handed to the controller as the connection's descriptor
    int theirs = -1;
    std::string pending;
    PluginEnd() {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
        mine = sv[0];
        theirs = sv[1];
    }
    ~PluginEnd() {
        ::close(mine);
        ::close(theirs);
    }
    // Every complete line received so far.
    std::vector<std::string> lines() {
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(theirs, buf, sizeof buf, 0);
            if (n <= 0) break;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        std::vector<std::string> out;
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            out.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return out;
    }
};

class Controller : public ::testing::Test {
protected:
    // The log path is fixed once per process, possibly by another suite
    // whose home is gone by now: the folder is made again and removed after.
    static void SetUpTestSuite() {
        home = new TempHome;
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
        std::filesystem::create_directories(std::filesystem::path(QRVLLogPath()).parent_path());
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(std::filesystem::path(QRVLLogPath()).parent_path().parent_path().parent_path(), ec);
        delete home;
        home = nullptr;
    }
    static std::string log() {
        std::ifstream in(QRVLLogPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void SetUp() override {
        gQRVLBackground = 0;
        loop.settle = [] { InstalledPlayers::drain(); };
        AppDelegate::Options o;
        o.port = 0;
        d = std::make_unique<AppDelegate>(AppDelegate::Platform {clock, loop, shell}, o);
        d->applicationDidFinishLaunching();
        players.requests();
    }
    void TearDown() override {
        InstalledPlayers::drain();
        loop.runPosted();
        d.reset();
    }

    // One line from a plugin connection, as the link pump hands it over.
    void line(int fd, const std::string& text) { d->dispatchLine(fd, text.c_str(), text.size()); }
    void line(PluginEnd& p, const std::string& text) { line(p.mine, text); }

    Slot& B() { return d->_slots[0]; }
    Slot& C() { return d->_slots[1]; }
    std::shared_ptr<FakeFile> giveFile(Slot& s, double duration = 180, const std::string& path = "/refs/ref.wav") {
        auto f = std::make_shared<FakeFile>(duration);
        s.chooseFile(path, f);
        return f;
    }
    void giveApp(Slot& s, const std::string& bundle, const std::string& name = "") {
        players.apps.add(bundle, name.empty() ? bundle : name);
        s.chooseApp(bundle);
    }
    // The side-A application, with the plugin silent long enough for it to count.
    void appOnA(const std::string& bundle) {
        players.apps.add(bundle, bundle);
        d->_a.setBundle(bundle);
        d->_lastPlugin = clock.now() - 10;
    }
    std::vector<std::string> requests() { return players.requests(); }

    static TempHome* home;
    InstalledPlayers players;
    FakeClock clock;
    FakeLoop loop {clock};
    RecordingShell shell;
    std::unique_ptr<AppDelegate> d;
};
inline TempHome* Controller::home = nullptr;

}  // namespace qrvl::test
