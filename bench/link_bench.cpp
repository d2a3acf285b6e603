// How long the main thread spends on the link: one status line with its full
// answer (the plugin sends ~30 a second, the pump runs every 20 ms), one
// publisher run (every 40 ms), and one pump run that takes bursts from fifty
// plugins at once.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "link/RefServer.h"
#include "sources/Slot.h"
#include "support/FakeLoop.h"
#include "support/RecordingShell.h"

namespace {

struct Controller {
    qrvl::test::FakeClock clock;
    qrvl::test::FakeLoop loop {clock};
    qrvl::test::RecordingShell shell;
    std::unique_ptr<qrvl::AppDelegate> d;
    int sv[2] = {-1, -1};
    Controller() {
        qrvl::AppDelegate::Options o;
        o.port = 0;
        d = std::make_unique<qrvl::AppDelegate>(qrvl::AppDelegate::Platform {clock, loop, shell}, o);
        d->applicationDidFinishLaunching();
        // A full state to describe: both slots hold sources, loops are set.
        d->_slots[0].chooseApp("com.spotify.client");
        d->_slots[0].lastPos = 42;
        d->_slots[0].dur = 215;
        d->_slots[0].loopOn = true;
        d->_slots[0].loopB = 60;
        d->_slots[1].chooseApp("org.example.player");
        d->_slots[1].dur = 180;
        d->flash("B leads: the others start where it is (0:42 now).");
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv);
        int big = 4 << 20;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    }
    ~Controller() {
        ::close(sv[0]);
        ::close(sv[1]);
    }
    void drain() {
        char buf[65536];
        while (::recv(sv[1], buf, sizeof buf, 0) > 0) {
        }
    }
};

void BM_StatusLineAndItsAnswer(benchmark::State& state) {
    Controller c;
    const std::string line = "P 83.456 1 7 0 -14.2 -20.1 -16.3 -25.8 0.71 -13.9 -9.5 -8.2";
    int n = 0;
    for (auto _ : state) {
        c.d->dispatchLine(c.sv[0], line.c_str(), line.size());
        if (++n % 64 == 0) {
            state.PauseTiming();
            c.drain();
            state.ResumeTiming();
        }
    }
    c.drain();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusLineAndItsAnswer)->Unit(benchmark::kMicrosecond);

void BM_OneRefresh(benchmark::State& state) {
    Controller c;
    for (auto _ : state) c.d->refresh();
}
BENCHMARK(BM_OneRefresh)->Unit(benchmark::kMicrosecond);

// Fifty plugins each send a burst of 100 status-sized lines; one pump run
// takes all of them in through a real server on loopback.
void BM_PumpFiftyPeersOfHundredLines(benchmark::State& state) {
    constexpr int kPeers = 50, kLines = 100;
    qrvl::RefServer srv;
    if (!srv.start(0)) {
        state.SkipWithError("no loopback port");
        return;
    }
    long seen = 0;
    auto count = [&](int, const char*, std::size_t) { ++seen; };
    std::vector<int> peers;
    for (int i = 0; i < kPeers; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(srv.boundPort()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        peers.push_back(fd);
        srv.pump(count);  // the backlog is short: accept as they come
    }
    std::string burst;
    for (int i = 0; i < kLines; ++i) burst += "P 83.456 1 7 0 -14.2 -20.1 -16.3 -25.8 0.71 -13.9 -9.5 -8.2\n";
    for (auto _ : state) {
        state.PauseTiming();
        for (int fd : peers) ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
        long before = seen;
        state.ResumeTiming();
        srv.pump(count);
        state.PauseTiming();
        // A burst still in flight is taken by extra runs, which are timed too.
        while (seen - before < kPeers * kLines) {
            state.ResumeTiming();
            srv.pump(count);
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(seen);
    state.counters["connections"] = static_cast<double>(srv.conns.size());
    for (int fd : peers) ::close(fd);
}
BENCHMARK(BM_PumpFiftyPeersOfHundredLines)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
