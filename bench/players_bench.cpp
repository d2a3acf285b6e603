// Player control, measured against the tests' own MPRIS player on a session
// bus of the benchmark's own (run inside scripts/testdesk):
//  - from a play (or pause) request queued on the script queue to the
//    player reporting the new PlaybackStatus on the bus;
//  - one pass of the now-playing helper with 10 players on the bus: wall
//    time of the pass (the time between two "E" lines less the helper's
//    0.25 s sleep) and the helper's CPU time per pass.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/WorkQueue.h"
#include "platform/linux/MprisBridge.h"
#include "support/TestPlayer.h"

// Sets up a temporary directory and a bus first, then the test players that log into that
// directory, and skips with an error when a player does not become ready. Both benchmarks hand
// their own measured time to the library, since neither wants the whole loop body timed. The first
// flips one player between two states and polls the bus through status() until the change shows.
// The second reads a child process through a pipe, cuts its output into passes at the "E" lines,
// and brackets the loop with two cpuSeconds() readings.
extern char** environ;

namespace {

using namespace qrvl;
using Clock = std::chrono::steady_clock;

// Any failed call, including one that outlasts the 1000 ms limit, gives an empty string, which a
// polling caller simply sees as "not there yet". The reply is a tuple around a variant: unpacking
// it yields a second reference, so both are released, and the text is copied out before that.
std::string status(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                              "Get", g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return {};
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string s = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return s;
}

void BM_PlayRequestToReportedState(benchmark::State& state) {
    std::string dir = test::tempDir("bench-play");
    test::PrivateBus bus(dir);
    test::TestPlayer player(QRVL_TEST_PLAYER, "spotify", {"--entry", "spotify", "--spotify"}, dir + "/player.log");
    if (!bus.ok() || !player.ready()) {
        state.SkipWithError("no test desktop: run inside scripts/testdesk");
        return;
    }
    GDBusConnection* observer = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    MprisBridge bridge;
    WorkQueue script("qrvl.script");
    bool play = true;
    for (auto _ : state) {
        const char* want = play ? "Playing" : "Paused";
        auto t0 = Clock::now();
        // `play` is captured by value because the loop flips it after the wait; `bridge` is shared
        // by reference and must outlive the queued work.
        script.async([&bridge, play] { bridge.run("com.spotify.client", play ? "play" : "pause"); });
        // Each turn is a blocking round trip on the bus, so the result includes up to about one
        // such call of polling delay. There is no time limit here.
        while (status(observer, "org.mpris.MediaPlayer2.spotify") != want) {
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        play = !play;
    }
    script.drain();
    g_object_unref(observer);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PlayRequestToReportedState)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself hold spaces or ")", so fields are
    // counted from the last ")". Skipping two characters lands on field 3, hence the loop's start
    // at 3.
    std::size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream f(s.substr(close + 2));
    std::string x;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && f >> x; ++i) {
        if (i == 14) utime = std::atof(x.c_str());
        if (i == 15) stime = std::atof(x.c_str());
    }
    // Both fields are in clock ticks: at 100 ticks a second, 30 user and 20 system ticks give 0.5
    // s.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_HelperPassWithTenPlayers(benchmark::State& state) {
    std::string dir = test::tempDir("bench-np");
    test::PrivateBus bus(dir);
    std::vector<std::unique_ptr<test::TestPlayer>> players;
    for (int i = 0; i < 10; ++i) {
        std::string n = "bench" + std::to_string(i);
        players.push_back(std::make_unique<test::TestPlayer>(
            QRVL_TEST_PLAYER, n, std::vector<std::string> {"--entry", "org.example.Bench" + std::to_string(i), "--playing"},
            dir + "/" + n + ".log"));
        if (!players.back()->ready()) {
            state.SkipWithError("no test desktop: run inside scripts/testdesk");
            return;
        }
    }
    std::string script = std::string(QRVL_NP_RESOURCES) + "/nowplaying.pl";
    std::string lib = std::string(QRVL_NP_RESOURCES) + "/libqrvlnp.so";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    const char* argv[] = {"/usr/bin/perl", script.c_str(), lib.c_str(), "run", nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[4096];
    // Returns how many "I" lines came before the next "E" line, or -1 once the pipe ends, which
    // the loop's check for ten also rejects.
    auto nextEnd = [&] {
        int lines = 0;
        while (std::fgets(line, sizeof line, out)) {
            if (line[0] == 'I') ++lines;
            if (std::strcmp(line, "E\n") == 0) return lines;
        }
        return -1;
    };
    nextEnd();  // the first pass also learns who every player is
    nextEnd();
    auto last = Clock::now();
    double cpu0 = cpuSeconds(pid);
    long passes = 0;
    for (auto _ : state) {
        int lines = nextEnd();
        auto now = Clock::now();
        if (lines != 10) {
            state.SkipWithError("a pass without all ten players");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(now - last).count() - 0.25);
        last = now;
        ++passes;
    }
    state.counters["cpu_ms_per_pass"] = passes ? 1000.0 * (cpuSeconds(pid) - cpu0) / passes : 0;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::fclose(out);
    // The players go before the directory that holds their logs.
    players.clear();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HelperPassWithTenPlayers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
