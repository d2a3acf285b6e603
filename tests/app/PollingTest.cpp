// The reference poll: reads on the script queue, results on the main thread.
// Each poll here is driven by hand (queue drained, posted results run) so
// that the script queue never races the test's main loop.

#include <mutex>

#include "app/ControllerFixture.h"
#include "audio/RefMuter.h"
#include "support/FakeCapture.h"
#include "support/MemoryPreferences.h"

namespace qrvl::test {
namespace {

// Answers each script by its text, for players whose read and track-id
// scripts must say different things.
class ScriptTable final : public ScriptBridge {
public:
    Result run(const std::string& bundle, const std::string& body) override {
        std::lock_guard<std::mutex> g(m);
        calls.push_back(body);
        Result r;
        auto it = answers.find(body);
        if (it == answers.end()) {
            r.ok = true;
            return r;
        }
        r.ok = true;
        r.text = it->second;
        (void)bundle;
        return r;
    }
    std::mutex m;
    std::map<std::string, std::string> answers;
    std::vector<std::string> calls;
};

class Polling : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        AppDelegate::Options o;
        o.port = 0;
        AppDelegate::Platform p {clock, loop, shell};
        p.prefs = &prefs;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
        d->_muter = std::make_unique<RefMuter>(cap, clock);
        requests();
    }
    void TearDown() override {
        QRVLServices().scripts = &players.bridge;
        d->_muter.reset();
        Controller::TearDown();
    }
    // One poll after `dt` seconds, carried through to its results.
    void pollAfter(double dt = 0.25) {
        clock.set(clock.now() + dt);
        d->poll();
        InstalledPlayers::drain();
        loop.runPosted();
    }
    void peak(const std::string& bundle, float v) {
        auto& t = d->_muter->taps[bundle];
        if (!t) t = std::make_unique<RefMuter::Tap>();
        t->peakHold.store(v);
    }
    static bool has(const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    }

    FakeCapture cap;
    MemoryPreferences prefs;
};

// The poll's timer runs only while the window shows a player application:
// it reads every 0.25 s from then on, and stops when the shown slot holds a
// file or nothing, or the side shows the other slot.
TEST_F(Polling, ThePollRunsOnlyWhileAnApplicationIsShown) {
    const std::size_t idle = loop.timerCount();
    d->refresh();
    EXPECT_EQ(loop.timerCount(), idle) << "nothing shown, nothing to read";
    auto reads = [&] {
        InstalledPlayers::drain();
        loop.runPosted();
        return B().polledAt;
    };
    giveApp(B(), "org.example.player");
    d->refresh();
    EXPECT_EQ(loop.timerCount(), idle + 1);
    const double start = clock.now();
    loop.advance(0.26);
    const double first = reads();
    EXPECT_GE(first, start + 0.25);
    loop.advance(0.25);
    EXPECT_GE(reads(), first + 0.25) << "read again a period later";
    d->_side = 2;  // C shows, and holds nothing
    d->refresh();
    EXPECT_EQ(loop.timerCount(), idle);
    d->_side = 1;
    d->refresh();
    EXPECT_EQ(loop.timerCount(), idle + 1);
    reads();
    giveFile(B());
    d->refresh();
    EXPECT_EQ(loop.timerCount(), idle);
}

TEST_F(Polling, AnApplicationsLoopIsEnforcedByItsReads) {
    const std::string b = "org.example.One";
    giveApp(B(), b);
    d->_side = 1;
    d->setLoopSlot(0, true, 30, 40);
    requests();
    struct Case {
        double at;
        bool playing;
        bool jumps;
    };
    for (Case c : {Case {40.2, true, true}, Case {29.5, true, false}, Case {28.9, true, true}, Case {35, true, false},
                   Case {45, false, false}}) {
        players.np.set(b, {c.at, 200, c.playing});
        pollAfter();
        std::vector<std::string> r = requests();
        EXPECT_EQ(has(r, b + ": seek 30"), c.jumps) << c.at;
        EXPECT_EQ(B().lastPos, c.jumps ? 30 : c.at) << c.at;
        EXPECT_EQ(B().appPlaying, c.playing);
        EXPECT_EQ(B().dur, 200);
    }
    // A loop whose end is not after its start is never enforced.
    d->setLoopSlot(0, true, 40, 40);
    requests();  // setting it seeks a slot already past its end, as any loop does
    players.np.set(b, {50, 200, true});
    pollAfter();
    EXPECT_FALSE(has(requests(), b + ": seek 40"));
}

TEST_F(Polling, ANewTitleEndsTheLoopButTheFirstTitleDoesNot) {
    const std::string b = "org.example.One";
    giveApp(B(), b);
    d->_side = 1;
    B().loopOn = true;
    B().loopA = 10;
    B().loopB = 20;
    players.np.set(b, {12, 200, true});
    players.np.titles[b] = "First";
    pollAfter();
    EXPECT_EQ(B().songTitle, "First");
    EXPECT_TRUE(B().loopOn);
    EXPECT_TRUE(d->_flashText.empty());

    players.np.titles[b] = "Second";
    players.np.set(b, {50, 200, true});  // past the loop end, but a new song: no jump
    pollAfter();
    EXPECT_FALSE(has(requests(), b + ": seek 10"));
    EXPECT_EQ(B().songTitle, "Second");
    EXPECT_FALSE(B().loopOn);
    EXPECT_EQ(d->_flashText, "New song: the loop is off.");
    EXPECT_NEAR(d->_flashUntil - clock.now(), 6.0, 1e-9);

    // A failed read keeps the position and length but is not playing.
    players.np.info.erase(b);
    pollAfter();
    EXPECT_EQ(B().lastPos, 50);
    EXPECT_EQ(B().dur, 200);
    EXPECT_FALSE(B().appPlaying);
}

TEST_F(Polling, SpotifysNewTrackWhilePlayingIsKeptAndEndsTheLoopSilently) {
    ScriptTable table;
    QRVLServices().scripts = &table;
    giveApp(B(), kSpotify);
    d->_side = 1;
    B().trackId = "spotify:track:old";
    B().loopOn = true;
    B().loopA = 10;
    B().loopB = 20;
    table.answers["return (id of current track) as string"] = "spotify:track:new";
    // The read script is whatever the scripting layer sends first.
    d->poll();
    InstalledPlayers::drain();
    std::string readScript;
    {
        std::lock_guard<std::mutex> g(table.m);
        ASSERT_FALSE(table.calls.empty());
        readScript = table.calls.front();
    }
    loop.runPosted();
    table.answers[readScript] = "paused\t15\t200000\tSong\tArtist";
    pollAfter();
    EXPECT_EQ(B().trackId, "spotify:track:old");
    EXPECT_TRUE(B().loopOn);
    EXPECT_EQ(B().dur, 200);

    table.answers[readScript] = "playing\t15\t200000\tSong\tArtist";
    pollAfter();
    EXPECT_EQ(B().trackId, "spotify:track:new");
    EXPECT_FALSE(B().loopOn);
    EXPECT_TRUE(d->_flashText.empty());
    EXPECT_EQ(prefs.values["BTrack"], "spotify:track:new");
}

TEST_F(Polling, APlayerHeardWithoutNowPlayingInformationIsNamedOnce) {
    const std::string b = "org.example.Quiet";
    giveApp(B(), b, "Quiet Player");
    d->_side = 1;
    peak(b, 0.01f);
    pollAfter();  // heard, no information: the clock starts
    for (int i = 0; i < 16; ++i) pollAfter();  // 4.0 s
    EXPECT_TRUE(d->_flashText.empty());
    pollAfter();  // 4.25 s
    EXPECT_EQ(d->_flashText, "Quiet Player gives the desktop no playing time: restart it for loop and pause.");
    EXPECT_NEAR(d->_flashUntil - clock.now(), 14.0, 1e-9);
    d->_flashText.clear();

    // Information comes back, then goes again: no second warning.
    players.np.set(b, {1, 100, true});
    pollAfter();
    players.np.info.erase(b);
    for (int i = 0; i < 30; ++i) pollAfter();
    EXPECT_TRUE(d->_flashText.empty());

    // Another application starts with a clock of its own, and silence resets it.
    giveApp(C(), "org.example.Other", "Other");
    d->_side = 2;
    peak("org.example.Other", 0.01f);
    for (int i = 0; i < 10; ++i) pollAfter();
    EXPECT_TRUE(d->_flashText.empty());
    peak("org.example.Other", 0.002f);
    pollAfter();
    peak("org.example.Other", 0.01f);
    for (int i = 0; i < 10; ++i) pollAfter();
    EXPECT_TRUE(d->_flashText.empty());
}

TEST_F(Polling, AStartRequestIsCheckedTwoAndAHalfSecondsLater) {
    struct Case {
        float peak;
        bool message;
    };
    for (Case c : {Case {0.0f, true}, Case {0.01f, false}}) {
        const std::string b = "org.example.Slow";
        giveApp(B(), b, "Slow Player");
        d->_side = 1;
        d->_flashText.clear();
        peak(b, c.peak);
        players.np.set(b, {0, 100, false});  // reports, but not playing
        d->expectStart(b);
        for (int i = 0; i < 10; ++i) pollAfter();  // 2.5 s: not yet more than that
        EXPECT_GT(d->_startAskedAt, 0);
        pollAfter(0.1);
        EXPECT_EQ(d->_startAskedAt, 0);
        EXPECT_EQ(d->_flashText, c.message ? "Slow Player didn't start: bring its window to the front and press play."
                                           : "");
    }
    // A confirmed start clears the request at once.
    d->expectStart("org.example.Slow");
    players.np.set("org.example.Slow", {0, 100, true});
    pollAfter();
    EXPECT_EQ(d->_startAskedAt, 0);
}

TEST_F(Polling, ResultsForASlotThatIsNoLongerShownAreDropped) {
    giveApp(B(), "org.example.One");
    giveApp(C(), "org.example.Two");
    players.np.set("org.example.One", {77, 200, true});
    d->_side = 1;
    d->poll();
    d->poll();  // one at a time
    InstalledPlayers::drain();
    d->_side = 2;  // switched while the read ran
    loop.runPosted();
    EXPECT_FALSE(d->_pollBusy);
    EXPECT_EQ(B().lastPos, 0);
    EXPECT_EQ(players.bridge.take().size() + players.np.take().size(), 0u);

    // Another source in the slot meanwhile: dropped as well.
    d->_side = 1;
    d->poll();
    InstalledPlayers::drain();
    B().chooseApp("org.example.Three");
    loop.runPosted();
    EXPECT_EQ(B().lastPos, 0);
    pollAfter();
    EXPECT_FALSE(d->_pollBusy);

    // Files are never polled.
    auto f = giveFile(B());
    d->poll();
    EXPECT_FALSE(d->_pollBusy);
}

}  // namespace
}  // namespace qrvl::test
