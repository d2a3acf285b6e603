#pragma once

// What integration tests need of the test desktop (scripts/testdesk).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempHome.h"

namespace qrvl::test {

// Fails the test with a clear message when it is not run inside the test
// desktop, instead of failing somewhere deep inside.
#define QRVL_REQUIRE_DESKTOP()                                                                              \
    do {                                                                                                    \
        if (!std::getenv("DISPLAY") || !std::getenv("XDG_RUNTIME_DIR") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) \
            FAIL() << "integration tests run inside the test desktop: scripts/testdesk ctest ...";          \
    } while (0)

// Output of a shell command (stdout only).
inline std::string shellOutput(const std::string& cmd) {
    std::string out;
    if (FILE* f = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        ::pclose(f);
    }
    return out;
}

// X window ids of the visible windows of a process.
inline std::vector<std::string> visibleWindowsOf(int pid) {
    std::string out = shellOutput("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null");
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t nl = out.find('\n', start);
        if (nl == std::string::npos) nl = out.size();
        if (nl > start) ids.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return ids;
}

inline std::string windowName(const std::string& id) {
    std::string n = shellOutput("xdotool getwindowname " + id + " 2>/dev/null");
    while (!n.empty() && n.back() == '\n') n.pop_back();
    return n;
}

// An X display of the test's own. Global hot keys are grabbed per display,
// so tests that grab them must not share the test desktop's display with
// the other cases running at the same time.
class PrivateDisplay {
public:
    PrivateDisplay() {
        // Explicit numbers take the server's lock file, so no other server
        // (the test desktop's or another test's) can pick the same one.
        for (int attempt = 0; attempt < 40 && number_ < 0; ++attempt) {
            int n = 100 + static_cast<int>((::getpid() * 7 + attempt * 13) % 800);
            std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") || std::filesystem::exists(sock))
                continue;
            // -noreset: the readiness check below is a client that leaves,
            // and a server that resets then refuses clients for a moment.
            server_ = Process({"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
                              currentEnvironment(), (dir_.dir / "xvfb.out").string());
            if (waitUntil(10, [&] { return std::filesystem::exists(sock) || !server_.running(); }) && server_.running() &&
                // The socket is there before the server takes clients: a
                // client of its own has to get through first.
                waitUntil(10, [&] {
                    return !server_.running() ||
                           std::system(("xprop -display :" + std::to_string(n) + " -root >/dev/null 2>&1").c_str()) == 0;
                }) &&
                server_.running())
                number_ = n;
        }
    }
    ~PrivateDisplay() {
        // A clean end removes the lock and the socket.
        server_.signal(SIGTERM);
        server_.waitExit(5);
    }
    bool ok() const { return number_ >= 0; }
    std::string name() const { return ":" + std::to_string(number_); }

private:
    TempHome dir_;
    Process server_;
    int number_ = -1;
};

}  // namespace qrvl::test
