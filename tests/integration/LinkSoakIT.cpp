// A plugin that switches sides every 2 s while it sends ten status lines a
// second, against the real program with two file references. Every status
// line is answered before the next one is read, so the answer to the line
// that pressed, and to every later one, shows the new side. Answers that a
// plugin reads after it pressed but that belong to lines sent before the
// press still show the old side: that is the link's order, not a late
// switch, and the test counts them apart. QRVL_SOAK_SECONDS makes it longer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <thread>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

TEST(LinkSoak, EveryAnswerFromThePressOnShowsTheNewSide) {
    QRVL_REQUIRE_DESKTOP();
    TempHome files;
    std::string b = (files.dir / "b.wav").string(), c = (files.dir / "c.wav").string();
    for (const std::string& f : {b, c}) {
        std::string cmd = "sox -q -n -r 48000 -c 2 '" + f + "' synth 600 sine 440 vol 0.05";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    ProgramOptions o;
    o.env = {{"QRVL_TESTFILES", b + "|" + c}};
    // QRVL_SOAK_PLAYER: mpv on B and C instead, captured by the program.
    std::optional<Process> mpv;
    if (std::getenv("QRVL_SOAK_PLAYER")) {
        mpv.emplace(startMpv(b, (files.dir / "mpv.log").string()));
        o.env = {{"QRVL_TESTAPPS", "mpv|mpv"}};
    }
    Program p(o);
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));

    const char* env = std::getenv("QRVL_SOAK_SECONDS");
    const double seconds = env ? std::atof(env) : 20.0;
    struct Sent {
        int want;       // the side this line's answer must show
        double at;      // when it was sent
        bool press;     // this line pressed
    };
    std::deque<Sent> unanswered;
    int seq = 0, btn = 0;
    long answers = 0, wrong = 0, oldByTime = 0, switches = 0, slow = 0, slowPresses = 0;
    double maxWait = 0;
    double start = monotonicSeconds(), nextSwitch = start + 2.0, pressAt = 0;
    int pressedSide = 0;
    std::string buf;
    for (int k = 0;; ++k) {
        double now = monotonicSeconds();
        if (now - start >= seconds) break;
        if (now >= nextSwitch) {
            nextSwitch += 2.0;
            ++seq;
            btn = (btn + 1) % 3;
            ++switches;
            pressAt = now;
            pressedSide = btn;
        }
        char line[96];
        std::snprintf(line, sizeof line, "P %.3f 1 %d %d -20 -22 -24 -26 0.1 -18", now - start, seq, btn);
        peer.send(line);
        unanswered.push_back({btn, now, now == pressAt});
        // Read for 100 ms: whatever comes is matched to the oldest line.
        double until = now + 0.1;
        while (monotonicSeconds() < until) {
            auto l = peer.readLine(until - monotonicSeconds());
            if (!l) break;
            if (l->rfind("S ", 0) != 0) continue;
            ASSERT_FALSE(unanswered.empty()) << "an answer to no line";
            int lit = std::atoi(l->c_str() + 2);
            Sent s = unanswered.front();
            unanswered.pop_front();
            ++answers;
            if (lit != s.want) ++wrong;
            double waited = monotonicSeconds() - s.at;
            maxWait = std::max(maxWait, waited);
            if (waited > 0.1) {
                ++slow;
                slowPresses += s.press;
                std::printf("soak: answer after %.0f ms at %.1f s%s\n", waited * 1000, s.at - start,
                            s.press ? " (the press)" : "");
            }
            // Read after the press although it answers an earlier line.
            if (pressAt > 0 && lit != pressedSide) ++oldByTime;
        }
    }
    std::printf("soak: %.0f s, %ld switches, %ld answers, %ld wrong for their line, "
                "%ld read after a press showing the side before it, %ld answered after more than 100 ms "
                "(longest %.0f ms)\n",
                seconds, switches, answers, wrong, oldByTime, slow, maxWait * 1000);
    RecordProperty("answers", static_cast<int>(answers));
    RecordProperty("oldSideAfterPress", static_cast<int>(oldByTime));
    EXPECT_GE(answers, static_cast<long>(seconds * 8));
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace qrvl::test
