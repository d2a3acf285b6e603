#include "sources/RefNowPlaying.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>

#include "nowplaying/NowPlayingPaths.h"
#include "platform/Apps.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Services.h"

extern char** environ;

namespace qrvl {
namespace {

// A line longer than this without a newline is not from the helper.
constexpr std::size_t kMaxLine = 1 << 20;

// "Parsed as a decimal number": the leading numeric prefix, in the "C"
// locale; no number (or no finite one) counts as 0.
double number(std::string_view s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return v;
}

bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string formatSeconds(double v) {
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000");
}

double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RefNowPlaying& RefNowPlaying::shared() {
    // Never destroyed: the reader thread may still be running while static
    // objects go away at exit; the reader process ends by itself then.
    static RefNowPlaying* instance = [] {
        auto* np = new RefNowPlaying();
        np->start();
        return np;
    }();
    return *instance;
}

RefNowPlaying::RefNowPlaying() : RefNowPlaying(Options {}) {}

RefNowPlaying::RefNowPlaying(Options options) : options_(std::move(options)) {
    if (!options_.resource) options_.resource = &RefNowPlaying::defaultResource;
}

RefNowPlaying::~RefNowPlaying() {
    {
        std::lock_guard<std::mutex> lock(readerMutex_);
        stopping_ = true;
    }
    stopWake_.notify_all();
    if (reader_.joinable()) reader_.join();
}

double RefNowPlaying::now() const { return (options_.clock ? *options_.clock : systemClock()).now(); }

std::string RefNowPlaying::defaultResource(const std::string& file) {
    std::vector<std::string> candidates;
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, static_cast<std::size_t>(n));
        std::size_t slash = exe.rfind('/');
        if (slash != std::string::npos) {
            candidates.push_back(exe.substr(0, slash) + "/../resources/" + file);
            candidates.push_back(exe.substr(0, slash) + "/" + QRVL_NP_FROM_BIN + "/" + file);
        }
    }
    candidates.push_back(std::string(QRVL_NP_DATADIR) + "/" + file);
    for (const std::string& c : candidates)
        if (::access(c.c_str(), R_OK) == 0) return c;
    return {};
}

std::optional<std::vector<std::string>> RefNowPlaying::args(const std::vector<std::string>& extra) const {
    std::string script = options_.resource(QRVL_NP_SCRIPT);
    std::string library = options_.resource(QRVL_NP_LIBRARY);
    if (script.empty() || library.empty()) return std::nullopt;
    std::vector<std::string> out = {script, library};
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// Starts the interpreter with `argv` (after the interpreter itself); its
// stdout goes to `stdoutFd` when that is set. Nothing of ours but stdin,
// stdout and stderr reaches it, and SIGPIPE is back to its default, so that
// a helper whose reader is gone ends.
int RefNowPlaying::spawn(const std::vector<std::string>& argv, int stdoutFd) {
    std::vector<char*> args;
    args.push_back(const_cast<char*>(options_.interpreter.c_str()));
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, options_.interpreter.c_str(), &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

void RefNowPlaying::start() {
    std::optional<std::vector<std::string>> argv = args({"run"});
    if (!argv) {
        RefMuteLog("now playing: helper not found, no now-playing information");
        return;
    }
    std::lock_guard<std::mutex> lock(readerMutex_);
    if (reader_.joinable() || stopping_) return;  // its own thread restarts it
    reader_ = std::thread([this, a = std::move(*argv)] { readerLoop(a); });
}

// Runs on the reader thread: one reader process at a time, a new one 3 s
// after the last one ended, until this client goes away. A reader that
// cannot be launched at all is not retried.
void RefNowPlaying::readerLoop(std::vector<std::string> argv) {
    for (;;) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        int pid = spawn(argv, fds[1]);
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            RefMuteLog("now playing: could not start " + options_.interpreter);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(readerMutex_);
            readerPid_ = pid;
            ++readerStarts_;
        }
        std::string buffer;  // a new process, a new line buffer
        char chunk[8192];
        bool stop = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(readerMutex_);
                if (stopping_) {
                    stop = true;
                    break;
                }
            }
            pollfd p {fds[0], POLLIN, 0};
            int r = ::poll(&p, 1, 250);  // wakes up to notice that we are stopping
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) continue;
            ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the reader ended
            consume(buffer, std::string_view(chunk, static_cast<std::size_t>(n)));
        }
        ::close(fds[0]);
        if (stop) ::kill(pid, SIGTERM);
        // Reap it; one that closed its output but lingers is killed.
        double until = monotonic() + 2.0;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (monotonic() > until) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::unique_lock<std::mutex> lock(readerMutex_);
        readerPid_ = -1;
        if (stop) return;
        if (stopWake_.wait_for(lock, std::chrono::duration<double>(kRestartDelay), [&] { return stopping_; })) return;
    }
}

void RefNowPlaying::consume(std::string& buffer, std::string_view chunk) {
    buffer.append(chunk);
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = buffer.find('\n', start);
        if (nl == std::string::npos) break;
        std::string_view line(buffer.data() + start, nl - start);
        // Lines are checked whole, so a character split between two reads
        // is never lost; a line that is not UTF-8 is dropped.
        if (validUtf8(line)) parseLine(line);
        start = nl + 1;
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxLine) buffer.clear();
}

void RefNowPlaying::parseLine(std::string_view line) {
    std::vector<std::string_view> f;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (f.size() < 5 || f[0] != "I" || f[1].empty()) return;
    Entry e;
    e.elapsed = number(f[2]);
    e.rate = number(f[3]);
    e.duration = number(f[4]);
    if (f.size() >= 6) e.title = std::string(f[5]);
    e.arrival = now();
    std::lock_guard<std::mutex> lock(m_);
    info_[std::string(f[1])] = std::move(e);
}

// The helper names an instance of an application only while the application
// runs more than one; an instance that is the last one left is the
// application's player, and reads as the application.
std::string RefNowPlaying::keyFor(const std::string& id, double t) {
    int pid = 0;
    const std::string app = AppOfInstance(id, &pid);
    if (pid == 0) return id;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = info_.find(id);
        if (it != info_.end() && t - it->second.arrival <= kFresh) return id;
    }
    AppDirectory* apps = QRVLServices().apps;
    if (apps && apps->instancesOf(app).empty() && apps->running(id)) return app;
    return id;
}

bool RefNowPlaying::infoFor(const std::string& bundle, double& pos, double& dur, bool& playing) {
    if (bundle.empty()) return false;
    double t = now();
    const std::string key = keyFor(bundle, t);
    std::lock_guard<std::mutex> lock(m_);
    auto it = info_.find(key);
    if (it == info_.end()) return false;
    const Entry& e = it->second;
    if (t - e.arrival > kFresh) return false;
    double p = e.rate > 0 ? e.elapsed + (t - e.arrival) * e.rate : e.elapsed;
    if (e.duration > 0 && p > e.duration) p = e.duration;
    pos = p;
    dur = e.duration;
    playing = e.rate > 0;
    return true;
}

std::string RefNowPlaying::titleFor(const std::string& bundle) {
    const std::string key = keyFor(bundle, now());
    std::lock_guard<std::mutex> lock(m_);
    auto it = info_.find(key);
    return it == info_.end() ? std::string() : it->second.title;
}

std::optional<RefNowPlaying::Entry> RefNowPlaying::entry(const std::string& bundle) {
    std::lock_guard<std::mutex> lock(m_);
    auto it = info_.find(bundle);
    if (it == info_.end()) return std::nullopt;
    return it->second;
}

// Runs on the media-command queue and blocks it until the helper is done.
void RefNowPlaying::command(const std::string& word, double arg, const std::string& bundle) {
    std::optional<std::vector<std::string>> argv = args({word, formatSeconds(arg), bundle});
    if (!argv) return;
    int pid = spawn(*argv, -1);
    if (pid < 0) return;
    double until = monotonic() + kCommandLimit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (monotonic() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            RefMuteLog("now playing: command \"" + word + "\" for " + bundle + " took too long and was stopped");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int RefNowPlaying::readerPid() const {
    std::lock_guard<std::mutex> lock(readerMutex_);
    return readerPid_;
}

int RefNowPlaying::readerStarts() const {
    std::lock_guard<std::mutex> lock(readerMutex_);
    return readerStarts_;
}

}  // namespace qrvl
