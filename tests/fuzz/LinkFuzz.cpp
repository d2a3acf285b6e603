// Bytes from a plugin, as the link pump would hand them over: split into
// lines, too long ones dropped, each line dispatched on one connection and
// also queued as a window command. Nothing here may crash, block or keep
// growing from one input to the next.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "app/AppDelegate.h"
#include "link/RefClient.h"
#include "link/RefServer.h"
#include "platform/Log.h"
#include "sources/PlayerDoubles.h"
#include "support/FakeLoop.h"
#include "support/RecordingShell.h"
#include "support/TempHome.h"

namespace {

// The script queue hands read results back with post() from its own thread,
// which the real main loop allows; the test loop is single-threaded, so posts
// are collected under a lock and handed to it on the main thread.
class PostingLoop final : public qrvl::MainLoop {
public:
    explicit PostingLoop(qrvl::test::FakeLoop& loop) : loop_(loop) {}
    TimerId every(double s, Task t) override { return loop_.every(s, std::move(t)); }
    TimerId after(double s, Task t) override { return loop_.after(s, std::move(t)); }
    void cancel(TimerId id) override { loop_.cancel(id); }
    void post(Task t) override {
        std::lock_guard<std::mutex> g(m_);
        posted_.push_back(std::move(t));
    }
    void runPosted() {
        std::vector<Task> tasks;
        {
            std::lock_guard<std::mutex> g(m_);
            tasks.swap(posted_);
        }
        for (Task& t : tasks) t();
    }

private:
    qrvl::test::FakeLoop& loop_;
    std::mutex m_;
    std::vector<Task> posted_;
};

// The target writes level notes and log lines as the program does: into a
// home folder of its own, made for the run and removed after it, never into
// the home of whoever runs it.
struct FuzzHome {
    qrvl::test::TempHome home;
    FuzzHome() {
        ::setenv("HOME", home.dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.dir / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.dir / ".local/share").c_str(), 1);
        qrvl::QRVLLogInit();
    }
};

struct World {
    FuzzHome home;  // first: everything after it may write there
    qrvl::test::InstalledPlayers players;
    qrvl::test::FakeClock clock;
    qrvl::test::FakeLoop loop {clock};
    PostingLoop posting {loop};
    qrvl::test::RecordingShell shell;
    std::unique_ptr<qrvl::AppDelegate> d;
    int sv[2] = {-1, -1};

    World() {
        players.apps.add(qrvl::kSpotify, "Spotify");
        players.apps.add("vlc", "VLC");
        players.np.set("vlc", {1, 100, true});
        qrvl::AppDelegate::Options o;
        o.port = 0;
        o.durableNotes = false;  // thousands of notes a second: no fsync each
        d = std::make_unique<qrvl::AppDelegate>(qrvl::AppDelegate::Platform {clock, posting, shell}, o);
        d->applicationDidFinishLaunching();
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
    }
    // What the controller sent is read away, so its sends never fill up.
    void drainPeer() {
        char buf[65536];
        while (::recv(sv[1], buf, sizeof buf, 0) > 0) {
        }
    }
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) nl = bytes.size();
        std::size_t len = nl - start;
        if (len <= qrvl::RefServer::kMaxLine) {
            std::string line = bytes.substr(start, len);
            // The pump hands over zero-terminated text: a NUL ends the line early.
            w.d->dispatchLine(w.sv[0], line.c_str(), std::char_traits<char>::length(line.c_str()));
            w.d->_ui->cmd(line);
            w.drainPeer();
        }
        start = nl + 1;
    }
    w.loop.advance(0.05);
    w.players.requests();
    w.posting.runPosted();
    w.drainPeer();
    return 0;
}
