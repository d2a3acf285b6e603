#pragma once

// The tests' own MPRIS player (tests/support/MprisTestPlayer.cpp) and mpv,
// started as child processes that are always killed and reaped, with the
// checks the tests make through playerctl and gdbus.

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Process.h"

namespace qrvl::test {

inline std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

inline std::string tempDir(const char* tag) {
    std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qrvl-" + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    return ::mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// What playerctl says about a player ("status", "position", "metadata KEY").
inline std::string playerctl(const std::string& player, const std::string& what) {
    return trimmed(shellOutput("playerctl -p '" + player + "' " + what + " 2>/dev/null"));
}

// A session bus of the test's own, so that test cases running side by side
// never see each other's players. Everything started after it (players,
// playerctl, the helper) uses it through DBUS_SESSION_BUS_ADDRESS, which it
// sets for this process and restores when it goes.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& dir) {
        const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (old) old_ = old;
        std::string address = "unix:path=" + dir + "/bus";
        daemon_ = Process({"dbus-daemon", "--session", "--nofork", "--address=" + address}, currentEnvironment(),
                          dir + "/dbus.out");
        ok_ = waitUntil(5, [&] { return ::access((dir + "/bus").c_str(), F_OK) == 0; });
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    ~PrivateBus() {
        if (old_.empty()) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", old_.c_str(), 1);
    }
    bool ok() const { return ok_; }

private:
    std::string old_;
    Process daemon_;
    bool ok_ = false;
};

class TestPlayer {
public:
    // `busSuffix` after "org.mpris.MediaPlayer2."; extra arguments as the
    // player takes them (--entry, --identity, --spotify, --child ...).
    TestPlayer(const std::string& path, const std::string& busSuffix, std::vector<std::string> extra,
               const std::string& logPath)
        : bus_(busSuffix) {
        std::vector<std::string> argv = {path, "--bus", busSuffix};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc_ = Process(argv, currentEnvironment(), logPath);
        ready_ = waitUntil(10, [&] { return output().find("ready ") != std::string::npos; });
    }
    bool ready() const { return ready_; }
    int pid() const { return proc_.pid(); }
    Process& process() { return proc_; }
    std::string output() const { return proc_.output(); }
    const std::string& bus() const { return bus_; }
    // The test control interface: SetDeny, SetHang, SetDieOnCall (b), SetNonsense (i).
    void control(const std::string& method, const std::string& arg) const {
        shellOutput("gdbus call --session --timeout 5 --dest org.mpris.MediaPlayer2." + bus_ +
                    " --object-path /org/mpris/MediaPlayer2 --method audio.qrvl.TestPlayer." + method + " " + arg +
                    " >/dev/null 2>&1");
    }

private:
    std::string bus_;
    Process proc_;
    bool ready_ = false;
};

}  // namespace qrvl::test
