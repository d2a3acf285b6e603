// The real program with 20 plugin views connected (run: scripts/testdesk
// scripts/netns-run build/bench/bench_pluginview [clients] [seconds]).
// The plugin views' own link code (PluginLink, a simulated DAW each, 30
// status lines a second) runs in this process; the program runs in a home
// and on a session bus of its own with two reference files loaded. Prints:
//  - the answer latency per status line: from sending it to the last line
//    of its answer (the second Y line), median, 99th percentile and worst;
//  - the program's CPU time, as % of one core, with one plugin view first
//    and then with all of them, and the extra CPU time per extra status
//    line answered.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcCpu.h"
#include "pluginview/DawSim.h"
#include "pluginview/PluginLink.h"
#include "support/Program.h"

using namespace qrvl;
using namespace qrvl::test;
using qrvl::bench::cpuSeconds;

namespace {

struct Client {
    std::unique_ptr<PluginLink> link;
    std::deque<double> sent;  // send times of status lines not yet answered
    int ySeen = 0;
    std::int64_t lastSent = 0;
};

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 20;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;

    TempHome files;
    const std::string b = (files.dir / "B.wav").string(), c = (files.dir / "C.wav").string();
    if (std::system(("sox -q -n -r 48000 -c 2 '" + b + "' synth 60 pinknoise vol 0.3").c_str()) != 0 ||
        std::system(("sox -q -n -r 48000 -c 2 '" + c + "' synth 60 pinknoise vol 0.1").c_str()) != 0) {
        std::fprintf(stderr, "bench_pluginview: sox is needed for the reference files\n");
        return 1;
    }
    ProgramOptions o;
    o.env = {{"QRVL_TESTFILES", b + "|" + c}};
    Program program(o);
    if (!program.waitForPort(10)) {
        std::fprintf(stderr, "bench_pluginview: the program did not start:\n%s\n", program.output().c_str());
        return 1;
    }
    std::vector<Client> cs(static_cast<std::size_t>(clients));
    std::vector<double> latency;
    bool measuring = false;
    for (std::size_t i = 0; i < cs.size(); ++i) {
        PluginLink::Options lo;
        lo.quiet = true;
        auto daw = std::make_shared<DawSim>();
        // Half of the DAWs play: the program then also picks a DAW connection.
        daw->setPlaying(i % 2 == 0, monotonicSeconds());
        cs[i].link = std::make_unique<PluginLink>(std::make_shared<RefClient>(), lo, daw);
        Client* cl = &cs[i];
        cl->link->onLine = [cl, &latency, &measuring](char kind, double now) {
            if (kind != 'Y' || ++cl->ySeen % 2 != 0 || cl->sent.empty()) return;
            if (measuring) latency.push_back(now - cl->sent.front());
            cl->sent.pop_front();
        };
    }
    // Runs the first `active` clients for a while.
    auto run = [&](double forSeconds, std::size_t active) {
        const double until = monotonicSeconds() + forSeconds;
        std::vector<pollfd> fds;
        while (monotonicSeconds() < until) {
            const double now = monotonicSeconds();
            for (std::size_t i = 0; i < active; ++i) {
                Client& cl = cs[i];
                cl.link->tick(now);
                if (cl.link->statusSent() != cl.lastSent) {
                    cl.lastSent = cl.link->statusSent();
                    cl.sent.push_back(now);
                }
            }
            fds.clear();
            for (Client& cl : cs)
                if (cl.link->connected()) fds.push_back({cl.link->fd(), POLLIN, 0});
            ::poll(fds.data(), fds.size(), 3);
            const double t = monotonicSeconds();
            for (Client& cl : cs) cl.link->readAvailable(t);
        }
    };
    // The base: one plugin view, with the program's window hidden as it is
    // whenever a plugin is connected (the window's own drawing is not what
    // is measured here).
    run(2, 1);
    std::int64_t baseSent = -cs[0].link->statusSent();
    const double baseFrom = cpuSeconds(program.pid()), baseStart = monotonicSeconds();
    run(seconds / 2, 1);
    const double baseCpu = cpuSeconds(program.pid()) - baseFrom, baseWall = monotonicSeconds() - baseStart;
    baseSent += cs[0].link->statusSent();

    run(2, cs.size());  // connect the others and warm up
    std::int64_t sentBefore = 0;
    for (Client& cl : cs) {
        cl.sent.clear();
        cl.ySeen = 0;
        sentBefore += cl.link->statusSent();
    }
    int connected = 0;
    for (Client& cl : cs) connected += cl.link->connected() ? 1 : 0;
    measuring = true;
    const double from = cpuSeconds(program.pid()), start = monotonicSeconds();
    run(seconds, cs.size());
    const double cpu = cpuSeconds(program.pid()) - from, wall = monotonicSeconds() - start;
    std::int64_t sent = -sentBefore;
    for (Client& cl : cs) sent += cl.link->statusSent();

    const double basePct = 100 * baseCpu / baseWall, busyPct = 100 * cpu / wall;
    // The extra CPU time of the extra status lines, both per second.
    const double extraLines = static_cast<double>(sent) / wall - static_cast<double>(baseSent) / baseWall;
    const double perLine = extraLines > 0 ? (cpu / wall - baseCpu / baseWall) / extraLines : 0;
    std::printf("plugin views connected     %d of %d\n", connected, clients);
    std::printf("status lines sent          %lld in %.1f s (%.0f a second)\n", static_cast<long long>(sent), wall,
                static_cast<double>(sent) / wall);
    std::printf("answers timed              %zu\n", latency.size());
    std::printf("answer latency             median %.3f ms, p99 %.3f ms, worst %.3f ms\n", 1000 * pct(latency, 0.5),
                1000 * pct(latency, 0.99), latency.empty() ? 0.0 : 1000 * *std::max_element(latency.begin(), latency.end()));
    std::printf("program CPU,  1 plugin     %.2f %% of one core\n", basePct);
    std::printf("program CPU, %2d plugins    %.2f %% of one core (goal: under 5 %%)\n", clients, busyPct);
    std::printf("work per status line       %.3f ms (goal: under 1 ms)\n", 1000 * perLine);
    return 0;
}
