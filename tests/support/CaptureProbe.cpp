// A small program around the capture engine for tests and benchmarks that
// need it in a process of its own (to kill it, for instance). It reads one
// command a line on stdin and answers one line on stdout:
//
//   apply APP=0|1 ...     follow a plan            → "ok"
//   gain APP DB           the tap's wanted gain     → "ok"
//   mon CHAN BAND         listen mode and band      → "ok"
//   diag APP              diagnosis code            → the code
//   info APP              tapInfo                   → the text
//   levels APP            "km an.shortTerm an.integrated meter.full heard callbacks"
//   procs APP             stream keys, or "-"
//   out                   "uid|name|rate|channels|left|right"
//   quit                  ends normally
//
// On start it prints "ready 1" (connected) or "ready 0" (no sound server).

#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "audio/MonitorFx.h"
#include "audio/RefMuter.h"
#include "platform/linux/PipeWireCapture.h"

using namespace qrvl;

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PipeWireCapture capture;
    bool up = capture.waitReady(5);
    RefMuter muter(capture);
    std::printf("ready %d\n", up ? 1 : 0);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd, app;
        in >> cmd;
        if (cmd == "apply") {
            std::map<std::string, bool> plan;
            std::string item;
            while (in >> item) {
                auto eq = item.find('=');
                if (eq != std::string::npos) plan[item.substr(0, eq)] = item.substr(eq + 1) == "1";
            }
            muter.apply(plan);
            std::printf("ok\n");
        } else if (cmd == "gain") {
            double db = 0;
            in >> app >> db;
            if (auto it = muter.taps.find(app); it != muter.taps.end())
                it->second->gain.store(static_cast<float>(std::pow(10.0, db / 20.0)));
            std::printf("ok\n");
        } else if (cmd == "mon") {
            int chan = 0, band = 0;
            in >> chan >> band;
            MonitorFx::select(chan, band);
            std::printf("ok\n");
        } else if (cmd == "diag") {
            in >> app;
            std::printf("%d\n", muter.diag(app));
        } else if (cmd == "info") {
            in >> app;
            std::printf("%s\n", muter.tapInfo(app).c_str());
        } else if (cmd == "levels") {
            in >> app;
            auto it = muter.taps.find(app);
            if (it == muter.taps.end()) {
                std::printf("-\n");
            } else {
                RefMuter::Tap& t = *it->second;
                std::printf("%.3f %.3f %.3f %.3f %d %lld\n", t.km.lufs.load(),
                            static_cast<double>(t.an.out.shortTerm.load()),
                            static_cast<double>(t.an.out.integrated.load()), t.meter.full.load(),
                            t.heard.load() ? 1 : 0, static_cast<long long>(t.callbacks.load()));
            }
        } else if (cmd == "procs") {
            in >> app;
            std::string keys;
            for (auto k : muter.processesOf(app)) keys += (keys.empty() ? "" : ",") + std::to_string(k);
            std::printf("%s\n", keys.empty() ? "-" : keys.c_str());
        } else if (cmd == "out") {
            OutInfo o = muter.outInfo();
            std::printf("%s|%s|%.0f|%u|%u|%u\n", muter.defaultOutputUID().c_str(), o.name.c_str(), o.rate, o.channels,
                        o.left, o.right);
        } else if (cmd == "quit") {
            break;
        } else {
            std::printf("?\n");
        }
    }
    return 0;
}
