// The capture engine on the test desktop (run: scripts/testdesk
// bench_capture_desk). Prints:
//  - the extra latency of the tap: mpv's stream is linked to the speakers
//    directly as well as through the tap, so every click of a click train
//    arrives twice; the gap is what the tap adds (median of the clicks);
//  - the time from "on" to sound and from "off" to silence (below −60 dB)
//    on the speakers, counted from the recording's position when the switch
//    was made; the recorder's own buffering (10 ms fragments) is included.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/RefMuter.h"
#include "platform/linux/PipeWireCapture.h"
#include "support/CaptureDesk.h"

using namespace qrvl;
using namespace qrvl::test;

namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000))); }

bool tapHeard(RefMuter& m, bool on) {
    return waitUntil(5, [&] {
        m.apply({{"mpv", on}});
        auto it = m.taps.find("mpv");
        return it != m.taps.end() && it->second->heard.load();
    });
}

std::vector<std::string> mpvPorts() {
    std::vector<std::string> ports;
    std::istringstream in(shellOutput("pw-link -o 2>/dev/null"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("mpv:output_", 0) == 0) ports.push_back(line);
    return ports;
}

long firstAbove(const std::vector<float>& s, long from, double level) {
    for (long f = std::max(0L, from); f < static_cast<long>(s.size() / 2); ++f)
        if (std::fabs(s[2 * f]) > level || std::fabs(s[2 * f + 1]) > level) return f;
    return -1;
}

long lastAbove(const std::vector<float>& s, long from, double level) {
    long last = -1;
    for (long f = std::max(0L, from); f < static_cast<long>(s.size() / 2); ++f)
        if (std::fabs(s[2 * f]) > level || std::fabs(s[2 * f + 1]) > level) last = f;
    return last;
}

}  // namespace

int main() {
    TempDir tmp;
    std::string quantum = shellOutput("pw-metadata -n settings 0 clock.quantum 2>/dev/null");
    std::printf("graph: %s", quantum.c_str());

    // Clicks: 0.2 ms bursts every 0.5 s.
    std::string clicks = tmp / "clicks.wav";
    std::system(("sox -n -r 48000 -c 2 '" + clicks + "' synth 0.0002 sine 6000 pad 0 0.4998 repeat 39 2>/dev/null").c_str());
    PipeWireCapture capture;
    if (!capture.waitReady(5)) {
        std::printf("no sound server\n");
        return 1;
    }
    {
        Process mpv = startMpv(clicks, tmp / "mpv.log");
        RefMuter m(capture);
        sleepFor(1.0);
        if (!tapHeard(m, true)) {
            std::printf("the tap never heard mpv\n");
            return 1;
        }
        std::vector<std::string> ports = mpvPorts();
        for (const auto& p : ports) {
            std::string ch = p.substr(std::string("mpv:output_").size());
            std::system(("pw-link '" + p + "' speakers:playback_" + ch + " 2>/dev/null").c_str());
        }
        sleepFor(0.5);
        std::vector<float> s = record(tmp / "latency.raw", 5.0);
        for (const auto& p : ports) {
            std::string ch = p.substr(std::string("mpv:output_").size());
            std::system(("pw-link -d '" + p + "' speakers:playback_" + ch + " 2>/dev/null").c_str());
        }
        std::vector<long> gaps;
        std::printf("direct links made: %zu; loudest sample %.3f\n", ports.size(), peak(s));
        long f = firstAbove(s, kDeskRate / 10, 0.05);
        while (f >= 0) {
            long second = firstAbove(s, f + 16, 0.05);  // past the 10-frame burst
            if (second < 0) break;
            if (second - f < kDeskRate / 4) gaps.push_back(second - f - 0);
            f = firstAbove(s, f + kDeskRate * 4 / 10, 0.05);
            if (f >= 0 && second >= f) continue;
        }
        std::sort(gaps.begin(), gaps.end());
        if (gaps.empty() && peak(s) > 1.9) {
            // Each click alone peaks at 1.0: both copies landed on the same frames.
            std::printf("extra latency through the tap: 0 frames (direct and tapped clicks coincide, peak %.2f)\n",
                        peak(s));
        } else if (gaps.empty()) {
            std::printf("extra latency: no click pairs found (ports linked: %zu)\n", ports.size());
        } else {
            long med = gaps[gaps.size() / 2];
            std::printf("extra latency through the tap: median %ld frames = %.2f ms (%zu clicks, min %ld, max %ld)\n",
                        med, med * 1000.0 / kDeskRate, gaps.size(), gaps.front(), gaps.back());
        }
    }

    // On to sound, off to silence.
    std::string tone = tmp / "tone.wav";
    makeTone(tone, 1000, 60, 0.5, 0.5);
    Process mpv = startMpv(tone, tmp / "tone.log");
    RefMuter m(capture);
    sleepFor(1.0);
    if (!tapHeard(m, false)) return 1;
    std::vector<double> onTimes, offTimes;
    for (int round = 0; round < 5; ++round) {
        Recording r(tmp / ("sw" + std::to_string(round) + ".raw"));
        sleepFor(0.4);
        long onAt = r.framesSoFar();
        m.apply({{"mpv", true}});
        sleepFor(0.6);
        long offAt = r.framesSoFar();
        m.apply({{"mpv", false}});
        sleepFor(0.6);
        std::vector<float> s = r.stop();
        long sound = firstAbove(s, onAt, 0.0005);
        long silent = lastAbove(s, offAt, 0.0005);
        if (sound >= 0) onTimes.push_back((sound - onAt) * 1000.0 / kDeskRate);
        if (silent >= 0) offTimes.push_back((silent - offAt) * 1000.0 / kDeskRate);
    }
    std::sort(onTimes.begin(), onTimes.end());
    std::sort(offTimes.begin(), offTimes.end());
    if (!onTimes.empty())
        std::printf("on to sound: median %.1f ms (min %.1f, max %.1f, %zu rounds)\n", onTimes[onTimes.size() / 2],
                    onTimes.front(), onTimes.back(), onTimes.size());
    if (!offTimes.empty())
        std::printf("off to silence (-66 dB): median %.1f ms (min %.1f, max %.1f, %zu rounds)\n",
                    offTimes[offTimes.size() / 2], offTimes.front(), offTimes.back(), offTimes.size());
    return 0;
}
