// The LV2 plugin in a real host (jalv through PipeWire's JACK interface)
// with the real program: a 1 kHz tone at -20 dBFS is the DAW's mix, wired
// into the plugin and from it to the speakers; B and C are reference files
// of other pitches. What the speakers play shows which side is heard.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Lv2Host.h"
#include "support/Program.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

void sleepFor(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(s * 1000))); }

// Copies of the program running with `home` as their home, from /proc.
std::vector<int> programsOf(const std::string& home) {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const std::string exe = std::filesystem::read_symlink(e.path() / "exe", ec).filename().string();
        if (ec || exe != "tessaway-quorvel") continue;
        std::ifstream in(e.path() / "environ");
        std::string env((std::istreambuf_iterator<char>(in)), {});
        if (env.find(std::string("HOME=") + home + '\0') != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

constexpr double kDawHz = 1000, kBHz = 2500, kCHz = 4000;
constexpr double kDawAmp = 0.1;  // -20 dBFS: a stereo 1 kHz sine reads -20 LUFS

// The program, the plugin in jalv with the tone, and a peer of the test's
// own that presses sides and reads the program's answers.
class Lv2Desk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(makeTone(dir / "daw.wav", kDawHz, 90, kDawAmp, kDawAmp));
        ASSERT_TRUE(makeTone(dir / "B.wav", kBHz, 90, 0.2, 0.2));
        ASSERT_TRUE(makeTone(dir / "C.wav", kCHz, 90, 0.03, 0.03));
        ProgramOptions o;
        o.env = {{"QRVL_TESTFILES", (dir / "B.wav") + "|" + (dir / "C.wav")}};
        program = std::make_unique<Program>(o);
        ASSERT_TRUE(program->waitForPort(10)) << program->output();
        host = std::make_unique<Lv2Host>(program->environment(), dir / "jalv.out");
        ASSERT_TRUE(host->ready()) << shellOutput("cat '" + (dir / "jalv.out") + "'");
        tone = playInto(dir / "daw.wav", "qrvl-daw-mix", program->environment(), dir / "tone.out");
        ASSERT_TRUE(host->route("qrvl-daw-mix")) << shellOutput("pw-link -l");
        ASSERT_TRUE(peer.connect(5));
    }

    // One status line of the peer's and the program's answer to it.
    struct Answer {
        std::string s, p, g, u, z;
    };
    Answer ask(int btn = -1) {
        std::string line = "P 0 0 " + std::to_string(btn >= 0 ? ++seq_ : seq_);
        if (btn >= 0) line += " " + std::to_string(btn);
        peer.send(line);
        Answer a;
        for (const std::string& l : peer.readLines(11, 2)) {
            if (l.rfind("S ", 0) == 0) a.s = l;
            if (l.rfind("P ", 0) == 0) a.p = l;
            if (l.rfind("G ", 0) == 0) a.g = l;
            if (l.rfind("U ", 0) == 0) a.u = l;
            if (l.rfind("Z ", 0) == 0) a.z = l;
        }
        return a;
    }
    // Presses tile `btn` and waits until the program shows it lit.
    bool press(int btn) {
        ask();  // the first line of a connection never presses
        ask(btn);
        return waitUntil(3, [&] { return ask().s.rfind("S " + std::to_string(btn) + " ", 0) == 0; });
    }
    // The three tones' levels (dB) over the next `seconds` on the speakers.
    struct Heard {
        double daw, b, c;
    };
    Heard listen(double seconds = 0.6) {
        std::vector<float> s = record(dir / ("listen" + std::to_string(++takes_) + ".raw"), seconds);
        return {dB(heardLevel(s, kDawHz)), dB(heardLevel(s, kBHz)), dB(heardLevel(s, kCHz))};
    }

    SpeakersTurn turn;
    TempDir dir;
    std::unique_ptr<Program> program;
    std::unique_ptr<Lv2Host> host;
    Process tone;
    LinkPeer peer;

private:
    int seq_ = 0, takes_ = 0;
};

TEST_F(Lv2Desk, TheDawIsHeardOnlyWhileAIsOnAirAndAtUnityWhenTheProgramIsKilledUntilThePluginStartsItAgain) {
    QRVL_REQUIRE_DESKTOP();
    ASSERT_TRUE(waitUntil(5, [&] { return listen(0.4).daw > -21; })) << "the mix passes while A is on air";
    Heard a = listen();
    EXPECT_NEAR(a.daw, -20.0, 0.5) << "at unity";

    ASSERT_TRUE(press(1));
    sleepFor(0.3);  // past the ramp and the recorder's buffer
    Heard b = listen();
    EXPECT_LT(b.daw, a.daw - 50) << "B on air silences the DAW";
    EXPECT_GT(b.b, -20) << "and B is heard instead";

    ASSERT_TRUE(press(0));
    sleepFor(0.3);
    Heard back = listen();
    EXPECT_NEAR(back.daw, a.daw, 0.5) << "back to A, back at unity";
    EXPECT_LT(back.b, -50);

    // B on air, then the program dies: the DAW is back at unity within 1.1 s.
    ASSERT_TRUE(press(1));
    sleepFor(0.3);
    Recording rec(dir / "kill.raw");
    sleepFor(0.5);
    const long killedAt = rec.framesSoFar();
    program->signal(SIGKILL);
    sleepFor(2.0);
    std::vector<float> s = rec.stop();
    const long frames = static_cast<long>(s.size() / 2), window = kDeskRate / 50;
    ASSERT_GT(frames, killedAt + kDeskRate);
    EXPECT_LT(dB(toneLevel(s, kDawHz, killedAt - kDeskRate / 2, killedAt)), a.daw - 50) << "silent before";
    long back1 = -1;
    for (long from = killedAt; from + window <= frames && back1 < 0; from += window / 4)
        if (dB(toneLevel(s, kDawHz, from, from + window)) > a.daw - 1.0) back1 = from;
    ASSERT_GE(back1, 0) << "the DAW never came back";
    EXPECT_LT(static_cast<double>(back1 - killedAt) / kDeskRate, 1.1);
    EXPECT_NEAR(dB(toneLevel(s, kDawHz, frames - kDeskRate / 2, frames)), a.daw, 0.5) << "at unity";

    // With the program gone, the plugin starts it in the background and
    // links to it again.
    const std::string home = program->home().dir.string();
    EXPECT_TRUE(waitUntil(15, [&] {
        std::ifstream in(home + "/Library/Logs/Quorvel.log");
        std::string log((std::istreambuf_iterator<char>(in)), {}), line = "plugin: connected to the program";
        const std::size_t first = log.find(line);
        return first != std::string::npos && log.find(line, first + 1) != std::string::npos;
    })) << program->log();
    std::vector<int> started = programsOf(home);
    EXPECT_EQ(started.size(), 1u);
    for (int pid : started) ::kill(pid, SIGKILL);
}

TEST_F(Lv2Desk, InTheBlindTestTheDawIsSilentExactlyWhenAReferencePlays) {
    QRVL_REQUIRE_DESKTOP();
    ASSERT_TRUE(waitUntil(5, [&] { return listen(0.4).daw > -21; }));
    peer.send("X blind");
    ASSERT_TRUE(waitUntil(3, [&] { return split(ask().s, ' ').size() > 6 && split(ask().s, ' ')[6] == "1"; }));
    int dawTiles = 0, bTiles = 0, cTiles = 0;
    for (int tile : {1, 2, 0}) {
        SCOPED_TRACE(tile);
        ASSERT_TRUE(press(tile));
        sleepFor(0.4);
        Heard h = listen();
        const bool daw = h.daw > -21, b = h.b > -20, c = h.c > -40;
        EXPECT_EQ(int(daw) + int(b) + int(c), 1) << h.daw << " " << h.b << " " << h.c;
        if (!daw) {
            EXPECT_LT(h.daw, -70) << "a reference on air: the DAW is silent";
        }
        dawTiles += daw;
        bTiles += b;
        cTiles += c;
    }
    EXPECT_EQ(dawTiles, 1);
    EXPECT_EQ(bTiles, 1);
    EXPECT_EQ(cTiles, 1);
}

TEST_F(Lv2Desk, TheProgramShowsThePluginsTransportAndLoudnessAndMatchLevelScalesTheDawByItsGain) {
    QRVL_REQUIRE_DESKTOP();
    // U's first field is side A's loudness, the plugin's own measurement
    // (a 3 s average: it settles within a dozen seconds).
    std::string u;
    EXPECT_TRUE(waitUntil(20, [&] {
        u = ask().u;
        std::vector<std::string> f = split(u, ' ');
        return f.size() == 4 && std::fabs(std::atof(f[1].c_str()) + 20.0) <= 0.2;
    })) << u;

    // The host's transport, rolling from 0 (jalv follows JACK's), in S
    // through Sync Start: with A leading, B is moved to the DAW's position.
    // A roll that the sound server did not pass on to jalv (now and then
    // on a loaded machine the plugin goes on reporting 0:00) is tried once
    // more; the plugin must report the one that arrives.
    std::vector<std::string> f;
    std::string z, rolls;
    double playedFor = 0;
    bool synced = false;
    for (int attempt = 0; attempt < 2 && !synced; ++attempt) {
        const std::string rolled =
            shellOutput(std::string("pw-jack ") + QRVL_JACK_TRANSPORT + " start " + host->name() + ":out_l 2>&1");
        ASSERT_NE(rolled.find("rolling at frame "), std::string::npos) << rolled;
        rolls += rolled;
        // It reports the frame it saw, then stays 0.1 s before it returns.
        const double rolledAt = monotonicSeconds() - 0.1 -
                                std::atof(rolled.c_str() + rolled.find("frame ") + 6) / kDeskRate;
        sleepFor(3.0);
        peer.send("X sync 0");
        playedFor = monotonicSeconds() - rolledAt;
        synced = waitUntil(3, [&] {
            Answer a = ask();
            f = split(a.s, ' ');
            z = a.z;
            return f.size() > 12 && std::atof(f[11].c_str()) > 1;
        });
        if (!synced) peer.send("X sync -1");
    }
    ASSERT_TRUE(synced) << (f.size() > 12 ? f[11] : "no S") << " " << z << "\n"
                        << rolls << shellOutput("cat '" + (dir / "jalv.out") + "'");
    EXPECT_NEAR(std::atof(f[11].c_str()), playedFor, 0.5) << "slot B's position";
    peer.send("X sync -1");

    // A has played for a while; C for five seconds (a level is held after
    // that long on air), then Match Level: A is louder than C, so the
    // program turns the DAW down by the G factor.
    ASSERT_TRUE(press(2));
    sleepFor(6.0);
    ASSERT_TRUE(press(0));
    sleepFor(1.0);
    const double unity = listen().daw;
    peer.send("X match");
    std::string g;
    ASSERT_TRUE(waitUntil(10, [&] {
        g = ask().g;
        return !g.empty() && g != "G 1.0000";
    })) << g;
    sleepFor(1.5);  // matching settles once a second
    g = ask().g;
    Heard m = listen();
    ASSERT_EQ(ask().g, g) << "the gain moved while measuring";
    const double gain = std::atof(g.c_str() + 2);
    ASSERT_LT(gain, 0.9);
    EXPECT_NEAR(m.daw, unity + 20 * std::log10(gain), 0.5) << g;
}

}  // namespace
}  // namespace qrvl::test
