/*
 * Plays tones of known level and frequency through mpv or pw-play on a real PipeWire desktop, taps
 * the players with RefMuter on top of PipeWireCapture, and records the speakers to compare what is
 * heard with what the taps measure. A plan of application name to on or off goes in through
 * apply(), which is called again and again while a test waits for a tap to appear. The fixture
 * gives each test its own home and resets the process-wide monitor selection and services. The
 * last test needs no desktop and runs against an empty runtime directory instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "audio/MonitorFx.h"
#include "audio/RefMuter.h"
#include "platform/Apps.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/linux/PipeWireCapture.h"
#include "support/CaptureDesk.h"
#include "support/TempHome.h"
#include "support/Text.h"

namespace qrvl::test {
namespace {

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000))); }

// Gives each mpv of a test its own application identity, as the desktop's
// application directory would for two different players.
class PidNames final : public AppDirectory {
public:
    std::map<int, std::string> names;
    std::string displayName(const std::string&) override { return {}; }
    bool running(const std::string&) override { return true; }
    std::vector<RunningApp> runningApps() override { return {}; }
    // Filled by the test with the pids it started. A pid that is not in the map gets an empty
    // name, so other programs on the desktop are never taken for one of the two players.
    std::string bundleOfProcess(int pid) override {
        auto it = names.find(pid);
        return it == names.end() ? "" : it->second;
    }
    std::vector<int> processesOf(const std::string&) override { return {}; }
};

class Capture : public ::testing::Test {
protected:
    // HOME has to point into the temporary home before the log is opened, because tests read the
    // log back through home.log(). The monitor selection is static and outlives a test, so one
    // that ended early while listening to Left or Low would otherwise colour the next one's
    // recordings.
    void SetUp() override {
        QRVL_REQUIRE_DESKTOP();
        setenv("HOME", home.dir.c_str(), 1);
        QRVLLogInit();
        MonitorFx::select(0, 0);
    }
    void TearDown() override { QRVLServices().apps = nullptr; }

    // Applies the plan every 0.1 s until `mpv`'s tap has heard sound.
    bool tapUntilHeard(RefMuter& m, const std::map<std::string, bool>& plan, const std::string& app) {
        // A player that is off in the plan counts as heard too, since `heard` is about what
        // reaches the tap and not what leaves it. The lookup uses find() because [] would add an
        // empty entry to the engine's own map.
        return waitUntil(5, [&] {
            m.apply(plan);
            auto it = m.taps.find(app);
            return it != m.taps.end() && it->second->heard.load();
        });
    }

    TempHome home;
    SpeakersTurn turn;
    TempDir tmp;
};

TEST_F(Capture, TappedToneIsPlayedAtTheGainMeasuredAndSwitchedOffAndOn) {
    ASSERT_TRUE(makeTone(tmp / "tone.wav", 1000, 60, 0.5, 0.5));
    Process mpv = startMpv(tmp / "tone.wav", tmp / "mpv.log");
    sleepFor(1.0);
    // The level without any tap, which the next measurement is compared with, so that a speaker
    // volume other than full cancels out. A sine of amplitude 0.5 has an RMS of 0.5 / √2 = 0.354,
    // hence the limit of 0.3.
    double direct = heardRms(record(tmp / "direct.raw", 1.0), kDeskRate / 5);
    ASSERT_GT(direct, 0.3) << "mpv is not heard on the speakers";

    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    ASSERT_TRUE(tapUntilHeard(m, {{"mpv", true}}, "mpv")) << m.tapInfo("mpv");
    RefMuter::Tap& t = *m.taps["mpv"];
    sleepFor(0.3);
    double unity = heardRms(record(tmp / "unity.raw", 1.0), kDeskRate / 5);
    EXPECT_NEAR(dB(unity / direct), 0.0, 0.2) << "through the tap at gain 1";

    // 10^(-6/20) is about 0.501. The result is compared with the recording at gain 1, so only the
    // change made by the gain counts.
    t.gain.store(static_cast<float>(std::pow(10.0, -6.0 / 20)));
    sleepFor(0.3);
    double minus6 = heardRms(record(tmp / "minus6.raw", 1.0), kDeskRate / 5);
    EXPECT_NEAR(dB(minus6 / unity), -6.0, 0.2);

    // A 0.5 sine on both channels is −6.0 LUFS, whatever is played (the
    // meter's 3 s average has settled by now).
    sleepFor(6.0);
    // Each channel has a mean square of 0.125, together 0.25, which is −6.0 dB. The tap's gain is
    // still about 0.5 here, so a meter placed behind the gain would read about −12 instead.
    EXPECT_NEAR(t.an.out.shortTerm.load(), -6.0, 0.2);
    EXPECT_NEAR(t.an.out.integrated.load(), -6.0, 0.2);
    EXPECT_NEAR(t.km.lufs.load(), -6.0, 0.5);
    EXPECT_EQ(m.diag("mpv"), 0);

    // Off: silent within 50 ms (plus what the recorder itself buffers), and
    // mpv goes on playing into the tap.
    Recording off(tmp / "off.raw");
    sleepFor(0.5);
    // Marks the switch as a frame position in the recording. The recorder runs a little behind, so
    // the checks keep clear of the mark: sound is looked for up to 0.1 s before it, silence from
    // 0.15 s after it.
    long at = off.framesSoFar();
    m.apply({{"mpv", false}});
    sleepFor(1.0);
    long callbacksAtOff = t.callbacks.load();
    std::vector<float> s = off.stop();
    // At gain 0.501 the tone's RMS is about 0.354 × 0.501 = 0.177, so the limit is lower than in
    // the recordings at gain 1.
    EXPECT_GT(rms(s, -1, 0, at - kDeskRate / 10), 0.1) << "there was sound before";
    EXPECT_LT(peak(s, at + kDeskRate * 5 / 100 + kDeskRate / 10), 1e-3) << "not silent after off";
    EXPECT_TRUE(mpv.running());
    sleepFor(0.2);
    // The count was taken a second after the switch, so any growth since then comes from a tap
    // that is off. Its input peak stays near 0.5 because it is measured ahead of gain and muting.
    EXPECT_GT(t.callbacks.load(), callbacksAtOff);
    EXPECT_GT(t.inPeak.load(), 0.4f);

    // On again: back, ramping up from silence.
    Recording on(tmp / "on.raw");
    sleepFor(0.3);
    long onAt = on.framesSoFar();
    m.apply({{"mpv", true}});
    sleepFor(1.0);
    s = on.stop();
    EXPECT_LT(peak(s, 0, onAt - kDeskRate / 20), 1e-3);
    // Samples are interleaved stereo, so size() / 2 is the number of frames and this looks at the
    // last half second. The comparison is with minus6 because the gain set before must survive
    // being switched off and on.
    EXPECT_NEAR(dB(heardRms(s, static_cast<long>(s.size() / 2) - kDeskRate / 2) / minus6), 0.0, 0.2);
    long first = -1;
    for (long f = 0; f < static_cast<long>(s.size() / 2); ++f)
        if (std::fabs(s[2 * f]) > 1e-3) {
            first = f;
            break;
        }
    ASSERT_GE(first, 0);
    // At 48 kHz, 48 frames are 1 ms, one whole period of the 1 kHz tone. Without a ramp that first
    // period would already reach the full peak found 50 to 100 ms later.
    EXPECT_LT(peak(s, first, first + 48), 0.5 * peak(s, first + 2400, first + 4800)) << "no ramp";
}

TEST_F(Capture, OnlyTheOnAirPlayerOfTwoIsHeard) {
    ASSERT_TRUE(makeTone(tmp / "b.wav", 1000, 60, 0.3, 0.3));
    ASSERT_TRUE(makeTone(tmp / "c.wav", 3000, 60, 0.3, 0.3));
    Process b = startMpv(tmp / "b.wav", tmp / "b.log");
    Process c = startMpv(tmp / "c.wav", tmp / "c.log");
    PidNames names;
    names.names[b.pid()] = "player.b";
    names.names[c.pid()] = "player.c";
    // The services hold a plain pointer. `names` is declared before the capture and the muter and
    // so is destroyed after them; TearDown clears the pointer.
    QRVLServices().apps = &names;
    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    ASSERT_TRUE(tapUntilHeard(m, {{"player.b", true}, {"player.c", false}}, "player.b"));
    // Same plan, other player: player.c must be heard by its tap although it is off, otherwise its
    // silence on the speakers could just mean that it had not started.
    ASSERT_TRUE(tapUntilHeard(m, {{"player.b", true}, {"player.c", false}}, "player.c"));
    sleepFor(0.3);
    std::vector<float> s = record(tmp / "b.raw", 1.0);
    EXPECT_GT(heardLevel(s, 1000), 0.2);
    // Different frequencies let one recording tell the players apart. Relative to the tone's
    // amplitude of 0.3, −50 dB leaves less than about 0.001.
    EXPECT_LT(dB(toneLevel(s, 3000, kDeskRate / 5) / 0.3), -50.0);

    m.apply({{"player.b", false}, {"player.c", true}});
    sleepFor(0.3);
    s = record(tmp / "c.raw", 1.0);
    EXPECT_LT(dB(toneLevel(s, 1000, kDeskRate / 5) / 0.3), -50.0);
    EXPECT_GT(heardLevel(s, 3000), 0.2);
    // Both are measured all the time.
    EXPECT_GT(m.taps["player.b"]->inPeak.load(), 0.25f);
    EXPECT_GT(m.taps["player.c"]->inPeak.load(), 0.25f);
}

// The session manager remembers where a stream was moved under its media
// role: a "Music" stream that starts while a player of that role is tapped
// must still play on the speakers, not in the muted tap.
TEST_F(Capture, AStreamThatStartsWhileAPlayerIsTappedPlaysOnTheSpeakers) {
    ASSERT_TRUE(makeTone(tmp / "player.wav", 1000, 60, 0.3, 0.3));
    ASSERT_TRUE(makeTone(tmp / "other.wav", 3000, 60, 0.3, 0.3));
    Process player({"pw-play", "--media-role", "Music", tmp / "player.wav"}, currentEnvironment(),
                   tmp / "player.log");
    PidNames names;
    names.names[player.pid()] = "player.b";
    QRVLServices().apps = &names;
    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    ASSERT_TRUE(tapUntilHeard(m, {{"player.b", false}}, "player.b"));
    sleepFor(0.3);
    std::vector<float> s = record(tmp / "tapped.raw", 0.8);
    ASSERT_LT(dB(toneLevel(s, 1000, kDeskRate / 5) / 0.3), -50.0) << "the tapped player is off";

    Process other({"pw-play", "--media-role", "Music", "-P", "{ node.name = qrvl-other-music }", tmp / "other.wav"},
                  currentEnvironment(), tmp / "other.log");
    double heard = 0;
    EXPECT_TRUE(waitUntil(5, [&] {
        // apply() goes on running as it would in the program. Each round records for 0.6 s, so the
        // five seconds allow about eight tries, and `heard` lives outside the lambda so that the
        // message can show the last one.
        m.apply({{"player.b", false}});
        heard = heardLevel(record(tmp / "other.raw", 0.6), 3000);
        return heard > 0.2;
    })) << "the other stream is not on the speakers: " << heard << "\n"
        << shellOutput("pw-link -l; pw-metadata 2>/dev/null");
    s = record(tmp / "both.raw", 0.8);
    EXPECT_LT(dB(toneLevel(s, 1000, kDeskRate / 5) / 0.3), -50.0) << "and the player stays off";

    // What the session manager does when it has remembered the move: it
    // points the new stream at the capture's sink by its node id. That is
    // taken back, and the stream goes on playing on the speakers.
    auto nodeIdWhere = [](const std::string& key, const std::string& value) {
        int id = -1, found = -1;
        for (const std::string& line : split(shellOutput("pw-cli ls Node 2>/dev/null"), '\n')) {
            if (line.find(", type PipeWire:Interface:Node") != std::string::npos)
                id = std::atoi(line.c_str() + line.find("id ") + 3);
            else if (line.find(key + " = \"" + value) != std::string::npos)
                found = id;
        }
        return found;
    };
    int tap = -1, stream = -1;
    ASSERT_TRUE(waitUntil(3, [&] {
        tap = nodeIdWhere("node.name", "quorvel-tap.");
        stream = nodeIdWhere("node.name", "qrvl-other-music");
        return tap >= 0 && stream >= 0;
    })) << shellOutput("pw-cli ls Node");
    shellOutput("pw-metadata " + std::to_string(stream) + " target.node " + std::to_string(tap) + " Spa:Id");
    // No apply() is called during this wait, so taking the target back must not depend on the next
    // plan arriving.
    EXPECT_TRUE(waitUntil(3, [&] { return shellOutput("pw-metadata 2>/dev/null").find("id:" + std::to_string(stream) + " key:'target.node'") == std::string::npos; }))
        << shellOutput("pw-metadata 2>/dev/null");
    sleepFor(0.5);
    EXPECT_GT(heardLevel(record(tmp / "back.raw", 0.8), 3000), 0.2) << shellOutput("pw-link -l");
}

TEST_F(Capture, ListenModesAndBandsChangeWhatIsPlayedNotWhatIsMeasured) {
    ASSERT_TRUE(makeTone(tmp / "right.wav", 1000, 60, 0.0, 0.5));
    Process mpv = startMpv(tmp / "right.wav", tmp / "mpv.log");
    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    ASSERT_TRUE(tapUntilHeard(m, {{"mpv", true}}, "mpv"));
    RefMuter::Tap& t = *m.taps["mpv"];
    // Longer than the 3 s window of the short-term loudness, so the window holds nothing but tone
    // when it is read.
    sleepFor(3.5);
    float measured = t.an.out.shortTerm.load();
    EXPECT_NEAR(measured, -9.0, 0.3);  // one channel of a 0.5 sine
    EXPECT_GT(rms(record(tmp / "stereo.raw", 0.8), 1, kDeskRate / 5), 0.3);

    MonitorFx::select(2, 0);  // Left of a tone on the right: silence
    sleepFor(0.3);
    std::vector<float> s = record(tmp / "left.raw", 0.8);
    EXPECT_LT(peak(s, kDeskRate / 5), 1e-3);
    // The speakers are silent now, but the measured loudness must not move: the listen mode acts
    // only on what is played.
    EXPECT_NEAR(t.an.out.shortTerm.load(), measured, 0.2);

    // Low of a 5 kHz tone: at least 30 dB down.
    mpv = Process();
    ASSERT_TRUE(makeTone(tmp / "high.wav", 5000, 60, 0.5, 0.5));
    Process high = startMpv(tmp / "high.wav", tmp / "high.log");
    MonitorFx::select(0, 0);
    ASSERT_TRUE(waitUntil(5, [&] {
        m.apply({{"mpv", true}});
        auto it = m.taps.find("mpv");
        return it != m.taps.end() && it->second->inPeak.load() > 0.4f;
    }));
    sleepFor(0.5);
    double all = heardLevel(record(tmp / "all.raw", 0.8), 5000);
    MonitorFx::select(0, 1);
    sleepFor(0.3);
    double low = toneLevel(record(tmp / "low.raw", 0.8), 5000, kDeskRate / 5);
    EXPECT_GT(all, 0.3);
    // −30 dB is a factor of about 32: a tone heard at 0.5 may leave at most 0.016 in the Low band.
    EXPECT_LT(dB(low / all), -30.0);
    MonitorFx::select(0, 0);
}

TEST_F(Capture, KilledWhileOffThePlayerIsBackOnTheSpeakersAndNothingOfOursStays) {
    ASSERT_TRUE(makeTone(tmp / "tone.wav", 1000, 60, 0.5, 0.5));
    Process mpv = startMpv(tmp / "tone.wav", tmp / "mpv.log");
    auto env = currentEnvironment();
    env["HOME"] = home.dir.string();
    // A process of its own, because it is going to be killed with SIGKILL: no destructor or
    // handler gets to run, and the test itself has to survive to listen.
    Process probe({std::string(QRVL_CAPTURE_PROBE)}, env, tmp / "probe.out", true);
    ASSERT_TRUE(waitUntil(5, [&] { return probe.output().find("ready 1") != std::string::npos; })) << probe.output();
    // Tapped and off, once the tap hears mpv ("levels": km st int full heard callbacks).
    ASSERT_TRUE(waitUntil(5, [&] {
        probe.write("apply mpv=0\nlevels mpv\n");
        sleepFor(0.1);
        std::string out = probe.output();
        if (out.size() < 2) return false;
        // Finds the start of the last line. The search begins at size - 2 to pass over the final
        // newline, which is why shorter output is turned away first: the unsigned subtraction
        // would wrap. If that line is still "ready 1", no number can be read, `heard` stays 0 and
        // the round is repeated.
        std::size_t start = out.rfind('\n', out.size() - 2);
        std::istringstream last(out.substr(start == std::string::npos ? 0 : start + 1));
        double km = 0, st = 0, in = 0, full = 0;
        int heard = 0;
        last >> km >> st >> in >> full >> heard;
        return heard == 1;
    })) << probe.output();
    sleepFor(0.3);
    EXPECT_LT(peak(record(tmp / "off.raw", 0.8), kDeskRate / 5), 1e-3) << "tapped and off must be silent";
    // Shows that the search does find something while the probe lives, so that the empty result
    // after the kill means something.
    EXPECT_FALSE(quorvelLeftovers(probe.pid()).empty());

    Recording after(tmp / "after.raw");
    sleepFor(0.2);
    long killedAt = after.framesSoFar();
    probe.signal(SIGKILL);
    probe.waitExit(2);
    sleepFor(2.2);
    std::vector<float> s = after.stop();
    // Recording ran for about 2.2 s after the kill, so starting 2 s after it leaves roughly the
    // last 0.2 s, in which the tone must be back at its direct level.
    EXPECT_GT(rms(s, -1, killedAt + 2 * kDeskRate), 0.3) << "mpv is not back on the speakers within 2 s";
    EXPECT_EQ(quorvelLeftovers(probe.pid()), "");

    // The next run starts clean: the stale target of mpv's stream goes.
    // Another case that starts the program meanwhile clears it too (every
    // start does, on the shared sound server); then there is nothing left
    // for the next run to show.
    std::string before = shellOutput("pw-metadata -n default 2>/dev/null | grep target.object");
    if (before.empty()) GTEST_SKIP() << "the stale target was already cleared by another client's start";
    Process second({std::string(QRVL_CAPTURE_PROBE)}, env, tmp / "second.out", true);
    ASSERT_TRUE(waitUntil(5, [&] { return second.output().find("ready 1") != std::string::npos; }));
    EXPECT_TRUE(waitUntil(2, [&] { return shellOutput("pw-metadata -n default 2>/dev/null | grep target.object") == ""; }))
        << shellOutput("pw-metadata -n default");
    second.write("quit\n");
    EXPECT_TRUE(second.waitExit(3).has_value());
    EXPECT_EQ(quorvelLeftovers(second.pid()), "");
}

TEST_F(Capture, QuitWhileTappedGivesThePlayerBackAtOnce) {
    ASSERT_TRUE(makeTone(tmp / "tone.wav", 1000, 60, 0.5, 0.5));
    Process mpv = startMpv(tmp / "tone.wav", tmp / "mpv.log");
    {
        // Leaving the block destroys the muter first, then the capture it refers to. The metadata
        // is read right afterwards without waiting, so the player must have been released by the
        // time the destructors return. The plan is off, so the sound heard later can't have come
        // through a tap.
        PipeWireCapture capture;
        ASSERT_TRUE(capture.waitReady(5));
        RefMuter m(capture);
        ASSERT_TRUE(tapUntilHeard(m, {{"mpv", false}}, "mpv"));
    }
    EXPECT_EQ(shellOutput("pw-metadata -n default 2>/dev/null | grep target.object"), "");
    sleepFor(0.5);
    EXPECT_GT(rms(record(tmp / "back.raw", 0.8), -1, kDeskRate / 5), 0.3);
    EXPECT_EQ(quorvelLeftovers(::getpid()), "") << "nothing of ours after the engine is gone";
}

TEST_F(Capture, StreamChurnIsRebuiltAndThreeSilentRebuildsGiveEleven) {
    // Short files of digital silence with no gapless playback: a new stream
    // for every file, and nothing ever heard.
    ASSERT_TRUE(makeTone(tmp / "quiet.wav", 1000, 0.4, 0.0, 0.0));
    Process mpv({"mpv", "--no-video", "--ao=pipewire", "--no-config", "--really-quiet", "--no-terminal",
                 "--gapless-audio=no", "--loop-playlist=inf", tmp / "quiet.wav", tmp / "quiet.wav"},
                currentEnvironment(), tmp / "mpv.log");
    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    bool eleven = waitUntil(12, [&] {
        m.apply({{"mpv", true}});
        sleepFor(0.1);
        return m.diag("mpv") == 11;
    });
    EXPECT_TRUE(eleven) << home.log();
    EXPECT_NE(home.log().find(" rebuild mpv: processes changed\n"), std::string::npos) << home.log();
}

TEST_F(Capture, ANewDefaultSinkRebuildsEveryTapAndEndsDirectMode) {
    ASSERT_TRUE(makeTone(tmp / "tone.wav", 1000, 60, 0.5, 0.5));
    Process mpv = startMpv(tmp / "tone.wav", tmp / "mpv.log");
    PipeWireCapture capture;
    ASSERT_TRUE(capture.waitReady(5));
    RefMuter m(capture);
    ASSERT_TRUE(tapUntilHeard(m, {{"mpv", true}}, "mpv"));
    // Put in by hand and not part of the plan: the change of output has to empty the whole set,
    // not just the entries of tapped players.
    m.bypassed.insert("some.other.player");

    // The pid keeps the name apart from sinks of other runs on the same sound server.
    std::string sink = "qrvl-other-" + std::to_string(::getpid());
    std::string module = shellOutput("pactl load-module module-null-sink sink_name=" + sink);
    ASSERT_FALSE(module.empty());
    std::system(("pactl set-default-sink " + sink).c_str());
    bool moved = waitUntil(5, [&] {
        m.apply({{"mpv", true}});
        // count() comes first because [] would add an empty entry, which would then be
        // dereferenced, if the tap is missing during a rebuild.
        return m.taps.count("mpv") && m.taps["mpv"]->outputUid == sink;
    });
    std::string log = home.log();
    // The desktop is put back before the first check, default sink first and then the module, so a
    // failed check can't leave the null sink behind as the default for other tests.
    std::system("pactl set-default-sink speakers");
    std::system(("pactl unload-module " + module).c_str());
    EXPECT_TRUE(moved);
    EXPECT_TRUE(m.bypassed.empty());
    EXPECT_NE(log.find(" rebuild mpv: output changed\n"), std::string::npos) << log;
}

TEST(CaptureWithoutServer, NothingIsTappedAndTheRefusalComesBackUntilAServerAppears) {
    TempHome home;
    setenv("HOME", home.dir.c_str(), 1);
    TempDir empty;
    std::string run = empty / "run";
    std::filesystem::create_directory(run);
    // Set before the capture is made, as it looks for the server through them. The directory is
    // empty, so there is no socket to find, and PIPEWIRE_REMOTE is removed because it could name
    // another server.
    setenv("PIPEWIRE_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    unsetenv("PIPEWIRE_REMOTE");
    PipeWireCapture capture;
    EXPECT_FALSE(capture.waitReady(3));
    RefMuter m(capture);
    m.apply({{"mpv", true}});
    EXPECT_TRUE(m.taps.empty());
    EXPECT_EQ(m.diag("mpv"), 2);
    EXPECT_EQ(m.tapInfo("mpv"), "tap refused");
    EXPECT_NE(home.log().find(" tap mpv (0 processes) muted=1: -"), std::string::npos) << home.log();

    // A server that comes up later is found; one that goes away again
    // leaves the engine working.
    auto env = currentEnvironment();
    // The environment was copied after the changes above, so this server puts its socket into the
    // same empty directory the capture is watching. Nothing is called on the capture to make it
    // try again; it has to connect by itself.
    Process server({"pipewire"}, env, empty / "pipewire.log");
    EXPECT_TRUE(waitUntil(5, [&] { return capture.connected(); })) << "the capture never connected";
    server.signal(SIGKILL);
    server.waitExit(2);
    EXPECT_TRUE(waitUntil(5, [&] { return !capture.connected(); }));
    m.apply({{"mpv", true}});
    EXPECT_EQ(m.diag("mpv"), 2);
}

}  // namespace
}  // namespace qrvl::test
