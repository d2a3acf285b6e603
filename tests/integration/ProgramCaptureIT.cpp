// The real program capturing a real player: mpv keeps playing a tone, and
// what the speakers get follows the side on air.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Program.h"

namespace qrvl::test {
namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

TEST(ProgramCapture, TheReferenceIsHeardOnlyWhileItsSideIsOnAir) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "tone.wav", 880, 60, 0.25, 0.25));
    Process mpv = startMpv(dir / "tone.wav", dir / "mpv.log");
    sleepFor(1.0);  // playing on the speakers directly

    Recording rec(dir / "speakers.raw");
    auto mark = [&] { return rec.framesSoFar(); };
    sleepFor(0.6);
    long direct0 = mark();
    sleepFor(0.6);
    long direct1 = mark();

    // B is mpv; the program presses B two seconds after it starts.
    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "mpv|"}};
    Program p(o);
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(5));
    int seq = 0;
    auto lit = [&] {
        peer.send("P 0 0 " + std::to_string(seq));
        for (const std::string& l : peer.readLines(11, 2))
            if (l.rfind("S ", 0) == 0) return std::atoi(l.c_str() + 2);
        return -1;
    };
    sleepFor(0.8);
    ASSERT_EQ(lit(), 0);
    long offAt = mark();
    sleepFor(0.6);
    long offEnd = mark();
    ASSERT_TRUE(waitUntil(5, [&] { return lit() == 1; })) << "B did not go on air";
    // Our sink stays ours: a recording app must not record it, nor a player
    // land in it, by default.
    EXPECT_EQ(shellOutput("pactl get-default-sink"), "speakers\n");
    EXPECT_EQ(shellOutput("pactl get-default-source").find("quorvel"), std::string::npos)
        << shellOutput("pactl get-default-source");
    sleepFor(0.4);  // past the ramp and the recorder's buffer
    long onAt = mark();
    sleepFor(0.8);
    long onEnd = mark();

    // The plugin presses A: mpv goes quiet again while it plays on.
    seq = 1;
    peer.send("P 0 0 1 0");
    ASSERT_TRUE(waitUntil(5, [&] { return lit() == 0; })) << "the plugin's press did not reach the program";
    sleepFor(0.5);
    long againAt = mark();
    sleepFor(0.6);
    long againEnd = mark();
    std::vector<float> s = rec.stop();
    EXPECT_TRUE(mpv.running()) << "the player keeps playing throughout";

    auto part = [&](long a, long b) {
        return std::vector<float>(s.begin() + 2 * std::min<long>(a, s.size() / 2),
                                  s.begin() + 2 * std::min<long>(b, s.size() / 2));
    };
    // Where the tone is heard, its loudest windows; where it must be off, the
    // typical one: a busy machine drops bits of a recording, which must read
    // neither as a quieter tone (before the program too, which made the level
    // through it look louder than the direct one) nor as the tone.
    auto heard = [&](long a, long b) { return dB(heardLevel(part(a, b), 880)); };
    auto typical = [&](long a, long b) { return dB(typicalLevel(part(a, b), 880)); };
    const double direct = heard(direct0, direct1);
    EXPECT_GT(direct, -20.0) << "mpv is heard before the program starts";
    EXPECT_LT(typical(offAt, offEnd), direct - 50.0) << "captured and off while A is on air";
    // Heard through the program while B is on air. (The exact level through a
    // tap is the capture tests' business.)
    const double on = heard(onAt, onEnd);
    EXPECT_GT(on, direct - 6.0) << "heard through the program while B is on air";
    EXPECT_LT(on, direct + 1.0);
    EXPECT_LT(typical(againAt, againEnd), direct - 50.0) << "off again once A is back";
}

TEST(ProgramCapture, QuittingGivesThePlayerBackToTheSpeakers) {
    QRVL_REQUIRE_DESKTOP();
    SpeakersTurn turn;
    TempDir dir;
    ASSERT_TRUE(makeTone(dir / "tone.wav", 660, 60, 0.25, 0.25));
    Process mpv = startMpv(dir / "tone.wav", dir / "mpv.log");
    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "mpv|"}};
    Program p(o);
    ASSERT_TRUE(p.waitForPort(10)) << p.output();
    sleepFor(1.0);  // tapped, and off: A is on air
    p.signal(SIGKILL);
    p.waitExit(5);
    // Within about 2 s the player is back on the default sink (the sound
    // server moves it when our sink goes; a busy machine takes longer).
    sleepFor(2.0);
    double heard = -200;
    EXPECT_TRUE(waitUntil(4, [&] {
        heard = dB(heardLevel(record(dir / "after.raw", 0.8), 660));
        return heard > -20.0;
    })) << heard << " dB\n" << p.log() << shellOutput("pw-link -l; pw-metadata");
    std::string dump = shellOutput("pw-dump 2>/dev/null");
    EXPECT_EQ(dump.find("quorvel-tap"), std::string::npos) << "nothing of ours stays in the sound server";
}

}  // namespace
}  // namespace qrvl::test
