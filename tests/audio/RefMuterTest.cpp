/*
 * Runs RefMuter against a fake capture backend and a settable clock, then the audio procedure
 * RefMuterProcess on buffers built by hand. In the first half a test lists streams in FakeCapture,
 * hands apply() a plan of application id and on/off, and reads back the taps, failures, rebuilds,
 * log text and recorded backend calls. In the second half there is no RefMuter: newTap() and Cycle
 * supply the tap and its buffers, and the tests compare samples and published levels. Environment
 * variables, the log, the service table and the listen mode belong to the whole process, so tests
 * have to put them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/MonitorFx.h"
#include "audio/RefMuter.h"
#include "platform/Apps.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "support/FakeCapture.h"
#include "support/FakeLoop.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

using test::FakeCapture;

// Knows a single process: 77 belongs to org.example.Player. The empty string returned for other
// ids means the directory cannot account for them, which makes the stream's own name matter.
class Directory final : public AppDirectory {
public:
    std::string displayName(const std::string&) override { return {}; }
    bool running(const std::string&) override { return true; }
    std::vector<RunningApp> runningApps() override { return {}; }
    std::string bundleOfProcess(int pid) override { return pid == 77 ? "org.example.Player" : ""; }
    std::vector<int> processesOf(const std::string&) override { return {}; }
};

// The temporary home and its log are shared by the suite, while the clock and the fake capture are
// new for each test. Both are fixture members, so they outlive a RefMuter declared in a test body,
// whose destructor still calls the capture.
class Muter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new test::TempHome;
        // HOME has to point to the temporary directory before the log is initialised, because
        // newLog() reads the log back from there.
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
    }
    static void TearDownTestSuite() { delete home; }
    void SetUp() override {
        // The stereo pair test sets these variables and its last row leaves QRVL_TAPMODE at 3, so
        // they are cleared before a test and not after it.
        unsetenv("QRVL_TAPMODE");
        unsetenv("QRVL_NOCOMP");
        MonitorFx::select(0, 0);
        // The log grows through the whole suite. Remembering its length here lets newLog() return
        // just what the current test wrote, so an equal line from an earlier test cannot satisfy a
        // search.
        logStart = home->log().size();
    }
    // Tests store the address of a directory on their own stack. It is gone when the body ends, so
    // the pointer must not survive into the next test.
    void TearDown() override { QRVLServices().apps = nullptr; }
    std::string newLog() const { return home->log().substr(logStart); }

    static test::TempHome* home;
    std::size_t logStart = 0;
    test::FakeClock clock;
    FakeCapture cap;
};
test::TempHome* Muter::home = nullptr;

TEST_F(Muter, FollowsThePlanAndRebuildsWhenStreamsOrTheOutputChange) {
    cap.play(10, 5, "mpv");
    cap.play(20, 6, "vlc");
    RefMuter m(cap, clock);
    m.apply({{"mpv", true}, {"vlc", false}, {"nothing", true}});
    // The size is asserted before the lookups below because taps[...] inserts a null pointer for a
    // missing key, and following it would crash. The planned application without a stream gets no
    // tap and is diagnosed with 7.
    ASSERT_EQ(m.taps.size(), 2u);
    EXPECT_TRUE(m.taps["mpv"]->on.load());
    EXPECT_FALSE(m.taps["vlc"]->on.load());
    EXPECT_EQ(m.taps["mpv"]->processes, std::vector<std::uint32_t> {10});
    EXPECT_EQ(m.taps["mpv"]->rate, 44100);
    EXPECT_EQ(m.outputUid, "speakers");
    EXPECT_EQ(m.diag("nothing"), 7);

    // The same plan only flips `on`.
    RefMuter::Tap* before = m.taps["mpv"].get();
    m.apply({{"mpv", false}, {"vlc", true}});
    // The same address, together with the empty rebuild list below, shows that the tap was kept
    // and not made again with equal contents.
    EXPECT_EQ(m.taps["mpv"].get(), before);
    EXPECT_FALSE(m.taps["mpv"]->on.load());
    EXPECT_TRUE(m.taps["vlc"]->on.load());
    EXPECT_TRUE(m.rebuilds.empty());

    // A new stream of mpv: rebuilt, and the procedure stopped before its sink goes.
    cap.play(11, 5, "mpv");
    // Forgetting the earlier calls makes index 0 the first step of the rebuild: stop, then close,
    // then open.
    cap.calls.clear();
    m.apply({{"mpv", true}, {"vlc", true}});
    EXPECT_EQ((std::vector<std::uint32_t> {10, 11}), m.taps["mpv"]->processes);
    EXPECT_TRUE(m.taps["mpv"]->on.load());
    ASSERT_EQ(cap.calls.size(), 3u);
    EXPECT_EQ(cap.calls[0], "stop 1");
    EXPECT_EQ(cap.calls[1], "close 1");
    // rfind with position 0 tests for a prefix, so what follows the word open is left free.
    EXPECT_EQ(cap.calls[2].rfind("open", 0), 0u);
    EXPECT_EQ(m.rebuilds["mpv"].size(), 1u);
    EXPECT_NE(newLog().find(" rebuild mpv: processes changed\n"), std::string::npos) << newLog();

    // A new default output rebuilds every tap and ends direct mode.
    m.bypassed.insert("other");
    // The entry just added to the bypass set is not in the plan, so it can disappear only through
    // the output change itself. The streams stay the same, which makes the output the one reason
    // for both rebuilds.
    cap.out.uid = "headphones";
    m.apply({{"mpv", true}, {"vlc", false}});
    EXPECT_TRUE(m.bypassed.empty());
    EXPECT_EQ(m.taps["mpv"]->outputUid, "headphones");
    EXPECT_EQ(m.taps["vlc"]->outputUid, "headphones");
    EXPECT_NE(newLog().find(" rebuild vlc: output changed\n"), std::string::npos) << newLog();

    // Applications that leave the plan lose their tap.
    m.apply({{"vlc", true}});
    EXPECT_EQ(m.taps.count("mpv"), 0u);
    EXPECT_EQ(m.taps.size(), 1u);
}

// Ten rounds, each with a different stream, make one first tap and nine rebuilds, of which eight
// are kept. Rounds are one second apart, so at the check those eight are 1 to 8 s old and inside
// the 10 s window.
TEST_F(Muter, KeepsTheEightLatestRebuildsAndSaysElevenWhenNothingIsHeard) {
    RefMuter m(cap, clock);
    for (std::uint32_t i = 1; i <= 10; ++i) {
        // Clearing first replaces the stream instead of adding one, so the tap's process set
        // differs in every round.
        cap.streams.clear();
        cap.play(i, 5, "mpv");
        m.apply({{"mpv", true}});
        clock.set(clock.now() + 1.0);
    }
    EXPECT_EQ(m.rebuilds["mpv"].size(), 8u);
    EXPECT_EQ(m.diag("mpv"), 11);
    // Once something was heard, rebuilding is not the fault.
    m.taps["mpv"]->heard.store(true);
    EXPECT_EQ(m.diag("mpv"), 0);
    m.taps["mpv"]->heard.store(false);
    // Rebuilds older than 10 s no longer count.
    clock.set(clock.now() + 20);
    // The kept rebuilds are now 21 to 28 s old. Just code 11 is excluded, because a tap of this
    // age that has heard nothing may get another code.
    EXPECT_NE(m.diag("mpv"), 11);
}

// Rows set several conditions at once to fix which one wins. A tap 2.9 s old gives 0 despite a
// refused start, a start error gives 4 even though sound was heard, and heard sound gives 0 even
// for a stream that is not running and had no callback.
TEST_F(Muter, DiagnosisCodesInTheirOrder) {
    struct Case {
        const char* what;
        int sink, play, start, later;
        bool running, heard, callbacks;
        double age;
        int code;
    };
    const Case cases[] = {
        {"sink refused", -1, 0, 0, 0, true, false, false, 5, 2},
        {"playback refused", 0, -19, 0, 0, true, false, false, 5, 3},
        {"young tap", 0, 0, -5, 0, false, false, false, 2.9, 0},
        {"start refused", 0, 0, -5, 0, true, true, true, 5, 4},
        {"stream broke later", 0, 0, 0, -5, true, true, true, 5, 4},
        {"heard", 0, 0, 0, 0, false, true, false, 5, 0},
        {"not running", 0, 0, 0, 0, false, false, true, 5, 6},
        {"no callback", 0, 0, 0, 0, true, false, false, 5, 5},
        {"only silence", 0, 0, 0, 0, true, false, true, 5, 1},
    };
    for (const Case& c : cases) {
        FakeCapture fc;
        // The results are set before apply(), since that is when the sink, playback and start are
        // attempted.
        fc.sinkResult = c.sink;
        fc.playResult = c.play;
        fc.startResult = c.start;
        fc.laterStatus = c.later;
        fc.play(10, 5, "mpv", c.running);
        RefMuter m(fc, clock);
        m.apply({{"mpv", true}});
        // The first two rows leave no tap, so find() is used: taps[...] would add a null entry and
        // change what diag() sees.
        if (auto it = m.taps.find("mpv"); it != m.taps.end()) {
            it->second->heard.store(c.heard);
            if (c.callbacks) it->second->callbacks.store(3);
            // The tap is made older by moving its creation time back. The clock is shared by all
            // rows and stays where it is.
            it->second->createdAt = clock.now() - c.age;
        }
        EXPECT_EQ(m.diag("mpv"), c.code) << c.what;
    }
}

// The same plan is applied three times while the failure moves one step further: sink, playback,
// start. Each apply() tries again without being told to, and a tap that gets made clears the
// remembered failure.
TEST_F(Muter, MakeFailuresAreRememberedLoggedAndRetried) {
    cap.play(10, 5, "mpv");
    cap.sinkResult = -95;
    RefMuter m(cap, clock);
    m.apply({{"mpv", true}});
    EXPECT_EQ(m.failures["mpv"], 2);
    EXPECT_EQ(m.tapInfo("mpv"), "tap refused");
    // The line carries the number of streams, the on flag from the plan and the backend's status,
    // here 1, 1 and -95.
    EXPECT_NE(newLog().find(" tap mpv (1 processes) muted=1: -95\n"), std::string::npos) << newLog();

    cap.sinkResult = 0;
    cap.playResult = -19;
    m.apply({{"mpv", true}});
    EXPECT_EQ(m.failures["mpv"], 3);
    EXPECT_TRUE(m.taps.empty());
    EXPECT_EQ(m.tapInfo("mpv"), "output refused");
    EXPECT_NE(newLog().find(" aggregate mpv failed: -19\n"), std::string::npos);
    EXPECT_EQ(cap.calls.back(), "close 1");  // the half-made sink is removed

    cap.playResult = 0;
    cap.startResult = -22;
    m.apply({{"mpv", true}});
    // count() is needed here because failures[...] would insert a 0 and could not tell a removed
    // entry from a zero one.
    EXPECT_EQ(m.failures.count("mpv"), 0u);
    ASSERT_EQ(m.taps.count("mpv"), 1u);  // a tap whose start failed stays
    EXPECT_EQ(m.taps["mpv"]->startStatus, -22);
    EXPECT_NE(newLog().find(" start mpv: -22\n"), std::string::npos);
}

// No stream is listed either, yet the code is 2 for a refused sink and not the 7 of an application
// without streams. The output description falls back to zero channels with the pair 0 and 1.
TEST_F(Muter, WithoutASoundServerNothingIsTappedAndTheRefusalComesBack) {
    cap.up = false;
    RefMuter m(cap, clock);
    m.apply({{"mpv", true}, {"vlc", false}});
    EXPECT_TRUE(m.taps.empty());
    EXPECT_EQ(m.diag("mpv"), 2);
    EXPECT_EQ(m.diag("vlc"), 2);
    EXPECT_EQ(m.defaultOutputUID(), "");
    OutInfo o = m.outInfo();
    EXPECT_EQ(o.channels, 0u);
    EXPECT_EQ(o.left, 0u);
    EXPECT_EQ(o.right, 1u);
}

TEST_F(Muter, BypassDropsForgetsTheFailureAndHoldsUntilTheOutputChanges) {
    cap.play(10, 5, "mpv");
    RefMuter m(cap, clock);
    m.apply({{"mpv", true}});
    // The failure is planted by hand, as a working tap has none, so that bypass() has something to
    // forget.
    m.failures["mpv"] = 3;
    m.bypass("mpv");
    EXPECT_TRUE(m.taps.empty());
    EXPECT_EQ(m.failures.count("mpv"), 0u);
    EXPECT_NE(newLog().find(" direct mode: mpv\n"), std::string::npos);
    // With the output unchanged the bypass holds against a plan that still asks for the tap. The
    // new output uid below lifts it, and the same plan makes the tap again.
    m.apply({{"mpv", true}});
    EXPECT_TRUE(m.taps.empty());
    cap.out.uid = "hdmi";
    m.apply({{"mpv", true}});
    EXPECT_EQ(m.taps.count("mpv"), 1u);
}

TEST_F(Muter, TapInfoTextIsCutAndResetsThePeaks) {
    cap.play(10, 5, "mpv");
    RefMuter m(cap, clock);
    EXPECT_EQ(m.tapInfo("mpv"), "no tap (no audio process)");
    m.apply({{"mpv", true}});
    // The reference stays valid because no later call here applies a plan, which could rebuild or
    // drop the tap.
    RefMuter::Tap& t = *m.taps["mpv"];
    t.callbacks.store(1234);
    t.outPeak.store(0.5f);
    t.inPeak.store(0.25f);
    t.gain.store(0.5f);
    t.outChannels.store(2);
    t.outBuffers.store(1);
    std::string info = m.tapInfo("mpv");
    // The text stops right after "comp 1.0", at 159 characters. Channels are shown counted from 1,
    // so the pair 0 and 1 reads 1/2, and the 0.5 stored in gain appears as user.
    EXPECT_EQ(info,
              std::string("tap ok, 1234 callbacks, only silence, 44100 Hz, start 0, out ch 1/2 of 2 (1 bufs), out peak "
                          "0.5000, tap buf 0, in peak 0.2500, gain 0.000, user 0.500, comp 1.0")
                  .substr(0, 159));
    EXPECT_EQ(info.size(), 159u);
    // Reading the text has a side effect: both peaks start over, so each call reports the peaks
    // since the one before it.
    EXPECT_EQ(t.outPeak.load(), 0.0f);
    EXPECT_EQ(t.inPeak.load(), 0.0f);
}

// A stream counts as the application's if the directory assigns its process to it, or, where the
// directory knows nothing, if its name is the id or the id followed by a dot. That admits the
// Helper and keeps PlayerX out.
TEST_F(Muter, FindsAnApplicationsStreamsByItsIdentity) {
    Directory dir;
    QRVLServices().apps = &dir;
    cap.play(30, 77, "player-bin");       // the directory knows this process
    cap.play(12, 0, "org.example.Player.Helper");  // a helper named after it
    cap.play(5, 0, "org.example.PlayerX");         // a different application
    PlaybackStream own;  // only its own name
    own.key = 40;
    own.appName = "org.example.Player";
    cap.streams.push_back(own);
    RefMuter m(cap, clock);
    // The streams were added as 30, 12, 5, 40, so the result is also expected in ascending order.
    EXPECT_EQ((std::vector<std::uint32_t> {12, 30, 40}), m.processesOf("org.example.Player"));
    // The directory assigns process 77 to org.example.Player, so the stream's own name no longer
    // finds it.
    EXPECT_TRUE(m.processesOf("player-bin").empty());
}

// Two processes of one player, each with a player of its own.
class TwoInstances final : public AppDirectory {
public:
    std::string displayName(const std::string&) override { return {}; }
    bool running(const std::string&) override { return true; }
    std::vector<RunningApp> runningApps() override { return {}; }
    std::string bundleOfProcess(int pid) override { return pid == 77 || pid == 78 || pid == 79 ? "mpv" : ""; }
    std::vector<int> processesOf(const std::string& id) override {
        if (id == "mpv#77") return {77, 79};  // 79 is a child of 77
        if (id == "mpv#78") return {78};
        return {};
    }
};

// An id with # and a number is matched through the directory's process list, a plain id through
// the bundle or the name. Stream 4 has no known process, so it belongs to the application but to
// neither instance.
TEST_F(Muter, AnInstanceHasOnlyTheStreamsOfItsOwnProcesses) {
    TwoInstances dir;
    QRVLServices().apps = &dir;
    cap.play(1, 77, "mpv");
    cap.play(2, 78, "mpv");
    cap.play(3, 79, "mpv");
    cap.play(4, 0, "mpv");  // no process: no instance's
    RefMuter m(cap, clock);
    EXPECT_EQ((std::vector<std::uint32_t> {1, 3}), m.processesOf("mpv#77"));
    EXPECT_EQ((std::vector<std::uint32_t> {2}), m.processesOf("mpv#78"));
    EXPECT_TRUE(m.processesOf("mpv#90").empty()) << "an instance that is gone has none";
    EXPECT_EQ((std::vector<std::uint32_t> {1, 2, 3, 4}), m.processesOf("mpv")) << "the application has them all";
    // Each instance its own tap.
    m.apply({{"mpv#77", true}, {"mpv#78", false}});
    ASSERT_EQ(m.taps.size(), 2u);
    EXPECT_EQ(m.taps["mpv#77"]->processes, (std::vector<std::uint32_t> {1, 3}));
    EXPECT_EQ(m.taps["mpv#78"]->processes, std::vector<std::uint32_t> {2});
    EXPECT_TRUE(m.taps["mpv#77"]->on.load());
    EXPECT_FALSE(m.taps["mpv#78"]->on.load());
}

// The application id on the stream outranks its process id. Stream 9 carries pid 77, which the
// directory would give to org.example.Player, but it is found under org.example.Sandboxed alone.
TEST_F(Muter, SandboxedStreamsGoByWhatTheServerVouchesFor) {
    Directory dir;
    QRVLServices().apps = &dir;
    // Relayed for a Flatpak: the process id is the sandbox's own, which on
    // this host is some other process (77 is the example player's).
    PlaybackStream relayed;
    relayed.key = 9;
    relayed.pid = 77;
    relayed.appId = "org.example.Sandboxed";
    relayed.running = true;
    cap.streams.push_back(relayed);
    // Nothing accounts for this one, but it names itself like the reference.
    cap.play(14, 4000000, "qrvl-hidden");
    cap.play(15, 4000001, "other-player", false);  // not playing: no clue
    RefMuter m(cap, clock);
    EXPECT_EQ((std::vector<std::uint32_t> {9}), m.processesOf("org.example.Sandboxed"));
    EXPECT_TRUE(m.processesOf("org.example.Player").empty());
    EXPECT_TRUE(m.unmatchedSoundOf("qrvl-hidden"));
    EXPECT_TRUE(m.unmatchedSoundOf("org.example.qrvl-hidden"));  // its id ends in the executable's name
    EXPECT_FALSE(m.unmatchedSoundOf("other-player"));
    EXPECT_FALSE(m.unmatchedSoundOf("org.example.Player"));
    EXPECT_FALSE(m.unmatchedSoundOf(""));
}

// Each row sets an output layout and the two variables, then checks the pair played to, the
// channels captured, the pair read from them and the compensation. With an attenuating server, 6
// output channels and a captured pair give 6 / 2 = 3.0; QRVL_NOCOMP, or capturing all 6 channels
// in mode 2, gives 1.0.
TEST_F(Muter, StereoPairAndCompensationFollowTheOutput) {
    struct Case {
        std::uint32_t channels;
        int left, right;
        bool attenuates;
        const char* nocomp;
        const char* tapmode;
        std::uint32_t outLeft, outRight, captureChannels, tapLeft, tapRight;
        float comp;
    };
    const Case cases[] = {
        {2, 0, 1, false, nullptr, nullptr, 0, 1, 2, 0, 1, 1.0f},
        {2, 0, 5, false, nullptr, nullptr, 0, 1, 2, 0, 1, 1.0f},  // pair outside the channels: 1 and 2
        {6, 2, 3, false, nullptr, nullptr, 2, 3, 2, 0, 1, 1.0f},  // the sound server does not attenuate
        {6, 2, 3, true, nullptr, nullptr, 2, 3, 2, 0, 1, 3.0f},
        {6, 2, 3, true, "1", nullptr, 2, 3, 2, 0, 1, 1.0f},
        {6, 2, 3, true, nullptr, "2", 2, 3, 6, 2, 3, 1.0f},  // output layout, pair taken from it
        {6, 2, 3, true, nullptr, "1", 2, 3, 2, 0, 1, 3.0f},  // read, nothing to change
        {2, 0, 1, true, nullptr, "3", 0, 1, 2, 0, 1, 1.0f},  // variants need 3 or more channels
    };
    for (const Case& c : cases) {
        // Both variables are written or removed for every row, since a value set by one row would
        // otherwise last into the next. This has to come before the RefMuter is made and the plan
        // applied.
        if (c.nocomp) setenv("QRVL_NOCOMP", c.nocomp, 1);
        else unsetenv("QRVL_NOCOMP");
        if (c.tapmode) setenv("QRVL_TAPMODE", c.tapmode, 1);
        else unsetenv("QRVL_TAPMODE");
        FakeCapture fc;
        fc.out.channels = c.channels;
        fc.out.left = c.left;
        fc.out.right = c.right;
        fc.attenuates = c.attenuates;
        fc.play(10, 5, "mpv");
        RefMuter m(fc, clock);
        m.apply({{"mpv", true}});
        ASSERT_EQ(m.taps.count("mpv"), 1u);
        RefMuter::Tap& t = *m.taps["mpv"];
        std::string what = std::to_string(c.channels) + " ch, mode " + (c.tapmode ? c.tapmode : "-");
        EXPECT_EQ(t.outLeft, c.outLeft) << what;
        EXPECT_EQ(t.outRight, c.outRight) << what;
        EXPECT_EQ(fc.lastChannels, c.captureChannels) << what;
        EXPECT_EQ(t.tapLeft, c.tapLeft) << what;
        EXPECT_EQ(t.tapRight, c.tapRight) << what;
        EXPECT_EQ(t.comp, c.comp) << what;
    }
}

TEST_F(Muter, DestructorAndResetAnalysis) {
    cap.play(10, 5, "mpv");
    cap.play(20, 6, "vlc");
    {
        RefMuter m(cap, clock);
        m.apply({{"mpv", true}, {"vlc", true}});
        m.resetAnalysis("mpv");
        m.resetAnalysis("none");  // no tap: nothing happens
        // Cleared as the last statement of the block, so the list holds just what the destructor
        // does at the closing brace: each tap is stopped before its sink is closed.
        cap.calls.clear();
    }
    EXPECT_EQ((std::vector<std::string> {"stop 1", "close 1", "stop 2", "close 2"}), cap.calls);
}

// ---- the procedure on generated buffers ----

struct Cycle {
    std::vector<float> in;   // interleaved, `inCh` channels
    std::vector<float> out;  // interleaved, `outCh` channels
    CaptureBuffer inBuf {}, outBuf {};
    CaptureBuffers ins {}, outs {};
    // The output starts at 7.0, a value no test expects, so a sample the procedure fails to write
    // shows up. The buffer descriptions point into this object's own members, so a Cycle must be
    // used in place and not copied.
    Cycle(int frames, std::uint32_t inCh, std::uint32_t outCh) : in(frames * inCh), out(frames * outCh, 7.0f) {
        // Sizes are in bytes: 4 for each float sample, over all channels.
        inBuf = {in.data(), inCh, static_cast<std::uint32_t>(in.size() * 4)};
        outBuf = {out.data(), outCh, static_cast<std::uint32_t>(out.size() * 4)};
        ins = {&inBuf, 1};
        outs = {&outBuf, 1};
    }
};

std::unique_ptr<RefMuter::Tap> newTap() {
    auto t = std::make_unique<RefMuter::Tap>();
    // The procedure is called without a RefMuter here, so the four scratch vectors must be given
    // their full length first. kScratch is also the largest number of frames one call plays.
    for (auto* v : {&t->monL, &t->monR, &t->compL, &t->compR}) v->assign(RefMuter::Tap::kScratch, 0.0f);
    return t;
}

// The gain closes 0.2 % of the remaining distance per frame. After 4800 frames 0.998^4800, about
// 0.00007, of the way is left, so both the rise to 0.5 and the fall to silence are finished within
// one cycle.
TEST(MuterProcedure, RampsTowardTheGainAndBackToSilence) {
    auto t = newTap();
    t->on.store(true);
    t->gain.store(0.5f);
    const int n = 4800;
    Cycle c(n, 2, 2);
    for (int i = 0; i < n; ++i) c.in[2 * i] = c.in[2 * i + 1] = 0.8f;
    RefMuterProcess(*t, c.ins, &c.outs);
    // gainNow after f frames is 0.5 · (1 − 0.998^f).
    for (int f : {0, 1, 499, 4799}) {
        // The gain moves before the sample is scaled, hence f + 1. Frame 0 already has 0.5 · 0.002
        // = 0.001 and plays 0.0008; frame 499 has about 0.316 and plays about 0.253.
        double g = 0.5 * (1 - std::pow(0.998, f + 1));
        EXPECT_NEAR(c.out[2 * f], 0.8 * g, 1e-4) << f;
        EXPECT_NEAR(c.out[2 * f + 1], 0.8 * g, 1e-4) << f;
    }
    EXPECT_NEAR(t->gainNow.load(), 0.5, 1e-4);
    EXPECT_TRUE(t->heard.load());
    EXPECT_EQ(t->callbacks.load(), 1);
    EXPECT_FLOAT_EQ(t->inPeak.load(), 0.8f);
    EXPECT_FLOAT_EQ(t->peakHold.load(), 0.8f);
    EXPECT_NEAR(t->outPeak.load(), 0.4, 1e-3);

    t->on.store(false);
    RefMuterProcess(*t, c.ins, &c.outs);
    EXPECT_LT(std::fabs(c.out[2 * (n - 1)]), 0.8 * 0.5 * 1e-4);  // 4800 frames down: below −80 dB
    EXPECT_EQ(t->callbacks.load(), 2);

    // Without a higher peak the hold decays by 0.9 a cycle (an equal one too).
    Cycle quiet(64, 2, 2);
    RefMuterProcess(*t, quiet.ins, &quiet.outs);
    // The hold goes 0.8, 0.72, 0.648: the first decay comes from the second loud cycle, whose peak
    // is equal and not higher, the second from this silent one.
    EXPECT_NEAR(t->peakHold.load(), 0.8 * 0.9 * 0.9, 1e-6);
}

TEST(MuterProcedure, WritesOnlyTheStereoPairAndSilenceBeyondTheScratch) {
    auto t = newTap();
    t->on.store(true);
    // Starting at full gain skips the ramp, so the samples can be compared with the input
    // directly.
    t->gainNow.store(1.0f);
    t->outLeft = 2;
    t->outRight = 3;
    const int n = RefMuter::Tap::kScratch + 100;
    Cycle c(n, 2, 4);
    for (int i = 0; i < n; ++i) {
        c.in[2 * i] = 0.25f;
        c.in[2 * i + 1] = -0.5f;
    }
    RefMuterProcess(*t, c.ins, &c.outs);
    EXPECT_EQ(t->outChannels.load(), 4);
    EXPECT_EQ(t->outBuffers.load(), 1);
    // With n = kScratch + 100, frame n - 101 is the last one that fits the scratch and n - 100 the
    // first beyond it, which must be written as silence and not left at the fill value.
    for (int f : {0, 1000, n - 101}) {
        EXPECT_EQ(c.out[4 * f + 0], 0.0f);
        EXPECT_EQ(c.out[4 * f + 1], 0.0f);
        EXPECT_NEAR(c.out[4 * f + 2], 0.25f, 1e-6);
        EXPECT_NEAR(c.out[4 * f + 3], -0.5f, 1e-6);
    }
    for (int f : {n - 100, n - 1})
        for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(c.out[4 * f + ch], 0.0f) << f << " " << ch;
}

TEST(MuterProcedure, ExactZerosSetNothingAndMissingBuffersAreHandled) {
    auto t = newTap();
    t->on.store(true);
    Cycle c(1024, 2, 2);
    // Digital silence still counts as a callback, but it neither marks the tap as heard nor moves
    // the loudness and meter values from -200.
    RefMuterProcess(*t, c.ins, &c.outs);
    EXPECT_FALSE(t->heard.load());
    EXPECT_EQ(t->km.lufs.load(), -200.0);
    EXPECT_EQ(t->meter.full.load(), -200.0);
    EXPECT_EQ(c.out[0], 0.0f);

    // No input block at all, a block too small for a frame, no output.
    CaptureBuffers none {};
    RefMuterProcess(*t, none, &c.outs);
    // One frame of two float channels takes 8 bytes, so 7 bytes hold no complete frame. The call
    // also passes a null output, and it is still counted as a callback.
    CaptureBuffer tiny {c.in.data(), 2, 7};
    CaptureBuffers small {&tiny, 1};
    RefMuterProcess(*t, small, nullptr);
    EXPECT_EQ(t->callbacks.load(), 3);
    EXPECT_FALSE(t->heard.load());
    for (float v : c.out) EXPECT_EQ(v, 0.0f);
}

TEST(MuterProcedure, PicksTheTapChannelsAndASecondMonoBlock) {
    // Four interleaved channels, the pair on 2 and 3.
    auto t = newTap();
    t->on.store(true);
    t->gainNow.store(1.0f);
    t->tapLeft = 2;
    t->tapRight = 3;
    Cycle c(16, 4, 2);
    for (int i = 0; i < 16; ++i) {
        c.in[4 * i + 2] = 0.1f;
        c.in[4 * i + 3] = 0.2f;
        // The loud 0.9 sits outside the chosen pair. An input peak of 0.2 shows that measuring
        // looks at the pair alone.
        c.in[4 * i + 0] = 0.9f;
    }
    RefMuterProcess(*t, c.ins, &c.outs);
    EXPECT_NEAR(c.out[30], 0.1f, 1e-6);
    EXPECT_NEAR(c.out[31], 0.2f, 1e-6);
    EXPECT_FLOAT_EQ(t->inPeak.load(), 0.2f);

    // Channels out of range fall back to 0 and 1; two mono blocks carry left and right.
    auto m = newTap();
    m->on.store(true);
    m->gainNow.store(1.0f);
    // Neither 9 exists, so the channels become 0 and 1. Channels are counted across blocks, which
    // makes channel 1 the second mono block; each holds 32 floats, or 128 bytes.
    m->tapLeft = 9;
    m->tapRight = 9;
    std::vector<float> l(32, 0.3f), r(32, -0.6f);
    CaptureBuffer blocks[2] = {{l.data(), 1, 128}, {r.data(), 1, 128}};
    CaptureBuffers ins {blocks, 2};
    // Only the output half of this Cycle is used; the input comes from the two blocks above.
    Cycle o(32, 1, 2);
    RefMuterProcess(*m, ins, &o.outs);
    EXPECT_NEAR(o.out[62], 0.3f, 1e-6);
    EXPECT_NEAR(o.out[63], -0.6f, 1e-6);
}

TEST(MuterProcedure, CompensationScalesWhatIsMeasuredAndPlayed) {
    auto t = newTap();
    t->on.store(true);
    t->gainNow.store(1.0f);
    t->comp = 3.0f;
    Cycle c(8, 2, 2);
    for (int i = 0; i < 8; ++i) c.in[2 * i] = c.in[2 * i + 1] = 0.1f;
    RefMuterProcess(*t, c.ins, &c.outs);
    // 0.1 · 3 = 0.3 appears both in the measured peak and in the output, so the factor is applied
    // ahead of both.
    EXPECT_NEAR(t->inPeak.load(), 0.3f, 1e-6);
    EXPECT_NEAR(c.out[14], 0.3f, 1e-6);
}

// Plays the same two-second tone in three listen settings and compares loudness and output. The
// settings are shared by the process and no fixture resets them here, so the lambda returns to
// stereo, unfiltered, before it ends.
TEST(MuterProcedure, ListenModesChangeThePlayedSignalButNotTheMeasurement) {
    const int n = 4800, cycles = 20;
    auto measure = [&](int chan, int band, std::vector<float>& lastOut) {
        MonitorFx::select(chan, band);
        auto t = newTap();
        t->on.store(true);
        t->gainNow.store(1.0f);
        Cycle c(n, 2, 2);
        for (int k = 0; k < cycles; ++k) {
            for (int i = 0; i < n; ++i) {
                // The phase counts on through k * n, so the tone has no jump between cycles that
                // would add other frequencies.
                double ph = 2 * M_PI * 5000.0 * (k * n + i) / 48000.0;
                c.in[2 * i] = 0;  // the tone is on the right channel only
                c.in[2 * i + 1] = static_cast<float>(0.5 * std::sin(ph));
            }
            RefMuterProcess(*t, c.ins, &c.outs);
        }
        // Keeps the last cycle alone, after the filters have settled. Its 4800 frames hold exactly
        // 500 periods of 5 kHz, so the RMS below comes out at 0.5 / √2 without an error from a cut
        // period.
        lastOut = c.out;
        MonitorFx::select(0, 0);
        return t->km.lufs.load();
    };
    auto rms = [](const std::vector<float>& v, int ch) {
        double s = 0;
        for (std::size_t i = ch; i < v.size(); i += 2) s += v[i] * v[i];
        return std::sqrt(s / (v.size() / 2));
    };
    std::vector<float> stereo, left, low;
    double l0 = measure(0, 0, stereo);
    double l1 = measure(2, 0, left);
    double l2 = measure(0, 1, low);
    // Without this bound the two equalities below would also hold if nothing had been measured and
    // all three values were -200.
    EXPECT_GT(l0, -30);
    EXPECT_EQ(l0, l1);
    EXPECT_EQ(l0, l2);
    EXPECT_NEAR(rms(stereo, 1), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_EQ(rms(left, 0), 0.0);  // Left of a tone on the right channel: silence
    EXPECT_EQ(rms(left, 1), 0.0);
    EXPECT_LT(20 * std::log10(rms(low, 1) / rms(stereo, 1)), -30.0);  // Low of 5 kHz
}

}  // namespace
}  // namespace qrvl
