#pragma once

// The real program for integration tests: started from the build tree in a
// home folder of its own, with a session bus of its own (so that parallel
// tests never find each other's instance), on the test desktop's display and
// PipeWire. Integration tests run in a network namespace each (see
// scripts/netns-run), so every test has its own port 9432.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Desktop.h"
#include "support/Loopback.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace qrvl::test {

// The build tree and the source tree this test was built from.
inline std::string binaryDir() {
    const char* d = std::getenv("QRVL_BINARY_DIR");
    return d ? d : QRVL_TEST_BINARY_DIR;
}
inline std::string sourceDir() {
    const char* d = std::getenv("QRVL_SOURCE_DIR");
    return d ? d : QRVL_TEST_SOURCE_DIR;
}

struct ProgramOptions {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // added to (or replacing) the program's environment
    bool privateBus = true;                   // false: use the test desktop's session bus
    bool privateDisplay = false;              // an X display of its own (global hot keys, focus)
    bool windowManager = false;               // with openbox managing that display's windows
    // Runs with the program's environment (its bus, home, display) just
    // before the program starts: services it must find at start-up, or
    // variables to take away.
    std::function<void(std::map<std::string, std::string>& env)> beforeStart = nullptr;
};

class Program {
public:
    explicit Program(ProgramOptions options = {}) {
        env_ = currentEnvironment();
        env_["HOME"] = home_.dir.string();
        env_["XDG_CONFIG_HOME"] = (home_.dir / ".config").string();
        env_["XDG_DATA_HOME"] = (home_.dir / ".local/share").string();
        env_["XDG_STATE_HOME"] = (home_.dir / ".local/state").string();
        env_["XDG_CACHE_HOME"] = (home_.dir / ".cache").string();
        env_["GSETTINGS_BACKEND"] = "memory";
        env_["NO_AT_BRIDGE"] = "1";
        env_["GTK_A11Y"] = "none";
        if (options.privateBus) {
            std::string bus = "unix:path=" + (home_.dir / "bus").string();
            bus_ = Process({"dbus-daemon", "--session", "--nofork", "--address=" + bus}, env_,
                           (home_.dir / "dbus.out").string());
            waitUntil(5, [&] { return std::filesystem::exists(home_.dir / "bus"); });
            env_["DBUS_SESSION_BUS_ADDRESS"] = bus;
        }
        if (options.privateDisplay || options.windowManager) {
            display_ = std::make_unique<PrivateDisplay>();
            env_["DISPLAY"] = display_->name();
        }
        if (options.windowManager) {
            // Up and managing before the program maps its window, so the
            // window does not move after the test has found it.
            wm_ = Process({"openbox"}, env_, (home_.dir / "openbox.out").string());
            waitUntil(10, [&] {
                return shellOutput("DISPLAY=" + env_["DISPLAY"] + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                           .find("window id") != std::string::npos;
            });
        }
        for (const auto& [k, v] : options.env) env_[k] = v;
        if (options.beforeStart) options.beforeStart(env_);
        std::vector<std::string> argv = {binaryDir() + "/app/tessaway-quorvel"};
        for (const std::string& a : options.args) argv.push_back(a);
        proc_ = Process(argv, env_, (home_.dir / "program.out").string());
    }
    ~Program() {
        proc_.signal(SIGKILL);
        proc_.waitExit(5);
    }

    pid_t pid() const { return proc_.pid(); }
    const TempHome& home() const { return home_; }
    // The environment the program runs with, for starting other processes
    // (players, peers) in the same session.
    const std::map<std::string, std::string>& environment() const { return env_; }
    std::string busAddress() const {
        auto it = env_.find("DBUS_SESSION_BUS_ADDRESS");
        return it == env_.end() ? std::string() : it->second;
    }
    std::string log() const { return home_.log(); }
    std::string output() const { return proc_.output(); }
    bool waitForLog(const std::string& text, double seconds) const {
        return waitUntil(seconds, [&] { return log().find(text) != std::string::npos; });
    }
    bool waitForPort(double seconds, int port = 9432) const {
        return waitUntil(seconds, [&] {
            int fd = connectLoopback(port);
            if (fd >= 0) ::close(fd);
            return fd >= 0;
        });
    }
    std::optional<int> waitExit(double seconds) { return proc_.waitExit(seconds); }
    bool running() { return proc_.running(); }
    void signal(int sig) const { proc_.signal(sig); }

    // Starts another program in the same session (same bus, home, display).
    Process spawn(const std::vector<std::string>& argv, const std::string& outputName, bool stdinPipe = false) const {
        return Process(argv, env_, (home_.dir / outputName).string(), stdinPipe);
    }

private:
    TempHome home_;
    std::map<std::string, std::string> env_;
    std::unique_ptr<PrivateDisplay> display_;
    Process wm_;
    Process bus_;
    Process proc_;
};

// A raw link peer: the plugin's end of the TCP connection.
class LinkPeer {
public:
    ~LinkPeer() { close(); }
    bool connect(double seconds, int port = 9432) {
        return waitUntil(seconds, [&] {
            int fd = connectLoopback(port);
            if (fd < 0) return false;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            return true;
        });
    }
    void send(const std::string& line) { sendRaw(line + "\n"); }
    void sendRaw(const std::string& bytes) {
        std::size_t off = 0;
        while (fd_ >= 0 && off < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    // The next complete line (without its newline), or nothing after `seconds`.
    std::optional<std::string> readLine(double seconds) {
        double until = monotonicSeconds() + seconds;
        for (;;) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            double left = until - monotonicSeconds();
            if (fd_ < 0 || left <= 0) return std::nullopt;
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char chunk[8192];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> readLines(std::size_t count, double seconds) {
        std::vector<std::string> out;
        double until = monotonicSeconds() + seconds;
        while (out.size() < count) {
            auto l = readLine(until - monotonicSeconds());
            if (!l) break;
            out.push_back(*l);
        }
        return out;
    }
    bool closedByPeer() const { return closed_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string buf_;
};

}  // namespace qrvl::test
