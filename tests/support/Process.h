#pragma once

// Child processes for integration tests: started with posix_spawn, output
// captured to a file, always reaped, and killed when the handle goes away so
// that a failing test never leaves a process behind.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qrvl::test {

inline double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Polls `pred` every 10 ms until it holds or `seconds` pass.
template <class Pred>
bool waitUntil(double seconds, Pred pred) {
    double until = monotonicSeconds() + seconds;
    for (;;) {
        if (pred()) return true;
        if (monotonicSeconds() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The current environment with some variables replaced or added.
inline std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return env;
}

class Process {
public:
    Process() = default;
    // Starts argv[0] (searched on PATH) with `env`; stdout and stderr go to
    // `outputPath`, stdin is /dev/null unless `stdinPipe` is set.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& outputPath, bool stdinPipe = false)
        : outputPath_(outputPath) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envStrings) envp.push_back(s.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in[2] = {-1, -1};
        if (stdinPipe && ::pipe2(in, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
            stdin_ = in[1];
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_addopen(&fa, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        // Its own process group, so that killing it takes its children too.
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data()) == 0) pid_ = pid;
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (in[0] >= 0) ::close(in[0]);
    }
    Process(Process&& o) noexcept { *this = std::move(o); }
    Process& operator=(Process&& o) noexcept {
        std::swap(pid_, o.pid_);
        std::swap(status_, o.status_);
        std::swap(stdin_, o.stdin_);
        std::swap(outputPath_, o.outputPath_);
        return *this;
    }
    ~Process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !status_) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0 && !status_) ::kill(pid_, sig);
    }
    void killGroup(int sig) const {
        if (pid_ > 0 && !status_) ::kill(-pid_, sig);
    }
    void write(const std::string& text) const {
        if (stdin_ >= 0) {
            ssize_t n = ::write(stdin_, text.data(), text.size());
            (void)n;
        }
    }
    void closeStdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    // Exit status (0..255), or 128 + signal for a killed process; nothing
    // when it is still running after `seconds`.
    std::optional<int> waitExit(double seconds) {
        if (status_) return status_;
        if (pid_ <= 0) return std::nullopt;
        waitUntil(seconds, [&] {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_.has_value();
        });
        return status_;
    }
    bool running() {
        return pid_ > 0 && !waitExit(0).has_value();
    }
    std::string output() const {
        std::ifstream in(outputPath_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdin_ = -1;
    std::string outputPath_;
};

}  // namespace qrvl::test
