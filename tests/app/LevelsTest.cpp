// Level reading and Match Level on the controller: meters of file players
// and captured applications as the publisher and the link read them.

#include <cmath>
#include <cstring>

#include "app/ControllerFixture.h"
#include "audio/FilePlayer.h"
#include "audio/RefMuter.h"
#include "link/StateLines.h"
#include "support/FakeCapture.h"
#include "support/MemoryPreferences.h"

namespace qrvl::test {
namespace {

// Puts meter values straight into file players and taps, then calls the controller's reading,
// holding and matching steps one by one. A level of -200 stands for no reading throughout.
class Levels : public Controller {
protected:
    void SetUp() override {
        // The base controller is replaced by one that keeps its preferences in memory, so a test
        // can look at what was saved.
        Controller::SetUp();
        AppDelegate::Options o;
        o.port = 0;
        AppDelegate::Platform p {clock, loop, shell};
        p.prefs = &prefs;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
        // Taps are put in by hand here; the engine itself is the capture tests' business.
        d->_muter = std::make_unique<RefMuter>(cap, clock);
    }
    void TearDown() override {
        // The muter refers to this class's capture double and holds the taps made by hand; it goes
        // first, while the controller and the double still exist.
        d->_muter.reset();
        Controller::TearDown();
    }
    // Creates the tap on first use, so asking for one is what makes an application tapped; the
    // tests for untapped applications must not call this. The reference stays good while the entry
    // is in the map, because the map holds a pointer to the tap.
    RefMuter::Tap& tap(const std::string& bundle) {
        auto& t = d->_muter->taps[bundle];
        if (!t) t = std::make_unique<RefMuter::Tap>();
        return *t;
    }
    // A real player on one second of stereo silence (48000 frames at 48000 Hz). It starts out
    // stopped, and its meters show what a test stores in them.
    std::shared_ptr<FilePlayer> filePlayer(Slot& s, const std::string& path) {
        DecodedAudio a;
        a.rate = 48000;
        a.frames = 48000;
        a.left.assign(48000, 0.0f);
        a.right.assign(48000, 0.0f);
        auto f = std::make_shared<FilePlayer>(path, std::move(a));
        s.chooseFile(path, f);
        return f;
    }
    // `n` publisher ticks of level holding.
    void hold(int n) {
        for (int i = 0; i < n; ++i) d->holdLufs();
    }
    // The three sides measured at these levels.
    void measuredAt(double a, double b, double c) {
        // 100 held ticks are enough for a side to count as measured; 99 are not.
        d->_held = {a, b, c};
        d->_heldTicks = {100, 100, 100};
    }

    FakeCapture cap;
    MemoryPreferences prefs;
};

TEST_F(Levels, EachSideIsReadFromItsOwnSourceAndThePluginSpeaksForAWhileItReports) {
    auto b = filePlayer(B(), "/refs/b.wav");
    b->km.lufs.store(-11.0);
    giveApp(C(), "org.example.Two");
    tap("org.example.Two").km.lufs.store(-12.0);
    tap("org.example.A").km.lufs.store(-13.0);

    EXPECT_EQ(d->rawLufs(1), -200);  // a stopped file gives no reading
    b->setPlaying(true);
    EXPECT_EQ(d->rawLufs(1), -11.0);
    EXPECT_EQ(d->rawLufs(2), -12.0);
    // An application without a tap has nothing to read.
    C().chooseApp("org.example.Untapped");
    EXPECT_EQ(d->rawLufs(2), -200);

    // Side A: the plugin's report while it is fresh, then A's application.
    d->_a.setBundle("org.example.A");
    d->_lastPlugin = clock.now();
    d->_pluginLufs = -9.0;
    EXPECT_EQ(d->rawLufs(0), -9.0);
    // 1.4 s after the report the plugin still speaks for A. At 1.6 s the report is stale and the
    // tap of A's application answers instead.
    clock.set(clock.now() + 1.4);
    EXPECT_EQ(d->rawLufs(0), -9.0);
    clock.set(clock.now() + 0.2);
    EXPECT_EQ(d->rawLufs(0), -13.0);
    d->_a.setBundle("");
    EXPECT_EQ(d->rawLufs(0), -200);
}

TEST_F(Levels, APluginThatNeverReportedALevelLeavesANotMeasured) {
    d->_lastPlugin = clock.now();
    // 150 ticks are more than a measurement needs, so it is the missing level, not the time, that
    // leaves A unmeasured.
    hold(150);
    EXPECT_FALSE(d->measured(0));
    EXPECT_EQ(d->lufsOf(0), -200);
}

TEST_F(Levels, AnApplicationSharedWithAnotherSideIsMeasuredOnlyOnAir) {
    giveApp(B(), "org.example.One");
    giveApp(C(), "org.example.One");
    tap("org.example.One").km.lufs.store(-10.0);
    // The side is set directly, not through setSide, so the change itself sends no requests and
    // runs no mute plan over the hand-made taps.
    d->_side = 2;
    hold(120);
    EXPECT_FALSE(d->measured(1));
    EXPECT_TRUE(d->measured(2));
    EXPECT_NEAR(d->_held[2], -10.0, 1e-9);
    // B reads the same tap as C, but off air the sound can't be told to be B's, so not one tick is
    // counted.
    EXPECT_EQ(d->_heldTicks[1], 0);

    // The same when B's application is the one picked for side A.
    C().chooseApp("org.example.Two");
    // C has moved to another application, so sharing with side A is all that can hold B back now.
    d->_a.setBundle("org.example.One");
    d->_side = 0;
    hold(5);
    EXPECT_EQ(d->_heldTicks[1], 0);
    // Silence or a paused reference is no reading: the held value stays.
    d->_side = 1;
    // B is on air, so sharing no longer stops the count; -75 is low enough to be taken as silence.
    tap("org.example.One").km.lufs.store(-75.0);
    hold(5);
    EXPECT_EQ(d->_heldTicks[1], 0);
}

TEST_F(Levels, ANewSongStartsTheHeldValueOverAndDropsTheMatchGain) {
    auto f = filePlayer(B(), "/refs/b.wav");
    f->setPlaying(true);
    f->km.lufs.store(-10.0);
    hold(120);
    ASSERT_TRUE(d->measured(1));
    // State as after a match: -4 dB on the slot is a factor of about 0.63 on the player
    // (10^(-4/20)).
    d->_matchOn = true;
    B().gainDb = -4;
    f->gain.store(0.63f);
    d->_anaHeld[1].value[0] = -10.0f;

    auto g = filePlayer(B(), "/refs/other.wav");  // a new file in the slot
    g->gain.store(0.63f);                          // loaded at the old gain
    // One tick notices the new song and clears the held level, its ticks, the kept analysis and
    // the gain, even with matching on. The new player is stopped, so the same tick adds no
    // reading.
    d->holdLufs();
    EXPECT_EQ(d->_held[1], -200);
    EXPECT_EQ(d->_heldTicks[1], 0);
    EXPECT_EQ(B().gainDb, 0);
    EXPECT_EQ(g->gain.load(), 1.0f);
    EXPECT_EQ(d->_anaHeld[1].value[0], -200.0f);

    // An application slot's song is its title.
    giveApp(C(), "org.example.Two");
    C().songTitle = "First";
    tap("org.example.Two").km.lufs.store(-8.0);
    hold(120);
    ASSERT_TRUE(d->measured(2));
    C().gainDb = -3;
    // Application and tap level stay the same; the changed title alone starts the measurement
    // over.
    C().songTitle = "Second";
    d->holdLufs();
    EXPECT_FALSE(d->measured(2));
    EXPECT_EQ(C().gainDb, 0);
}

TEST_F(Levels, MatchingBringsEveryMeasuredSideToTheQuietest) {
    auto f = filePlayer(B(), "/refs/b.wav");
    giveApp(C(), "org.example.Two");
    struct Case {
        std::array<double, 3> held;
        std::array<int, 3> ticks;
        std::array<double, 3> gains;
    };
    // A gain is the quietest measured level minus the side's own. In the first row the quietest is
    // A at -14, so B at -9 gets -5 and C at -11 gets -3. In the second, B would need -40 and stops
    // at -30. A side that isn't measured neither sets the target nor gets a gain.
    const Case cases[] = {
        {{-14, -9, -11}, {100, 100, 100}, {0, -5, -3}},
        {{-50, -10, -200}, {100, 100, 0}, {0, -30, 0}},  // never below -30 dB
        {{-14, -9, -11}, {100, 99, 100}, {0, 0, -3}},  // B not measured yet: unmatched
        {{-14, -9, -20}, {100, 100, 100}, {-6, -11, 0}},
        {{-14, -14, -200}, {100, 100, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        d->_held = c.held;
        d->_heldTicks = c.ticks;
        d->applyMatch();
        std::array<double, 3> got {d->_aGainDb, B().gainDb, C().gainDb};
        EXPECT_EQ(got, c.gains) << c.held[0] << " " << c.held[1] << " " << c.held[2];
        // The slot keeps decibels, the player a factor: -5 dB becomes about 0.562.
        EXPECT_NEAR(f->gain.load(), std::pow(10.0, B().gainDb / 20.0), 1e-6);
    }
}

TEST_F(Levels, MatchLevelIsRefusedUntilTwoSidesAreMeasuredAndSavesEachToggle) {
    auto f = filePlayer(B(), "/refs/b.wav");
    // Only A is measured, and one side gives nothing to match against.
    d->_held = {-14, -200, -200};
    d->_heldTicks = {100, 0, 0};
    d->handleCmd("match", AppDelegate::kWindow);
    EXPECT_FALSE(d->_matchOn);
    EXPECT_EQ(d->_flashText, "Measuring: play at least two of A, B and C for about 5 seconds each first.");
    EXPECT_EQ(d->_matchText, "Measuring…");
    // A refused toggle writes no preference.
    EXPECT_TRUE(prefs.values.empty());

    measuredAt(-14, -9, -11);
    d->handleCmd("match", AppDelegate::kWindow);
    EXPECT_TRUE(d->_matchOn);
    EXPECT_EQ(B().gainDb, -5);
    EXPECT_EQ(C().gainDb, -3);
    // The text compares held levels with the loudest side, not with the gains: A is -14 against
    // B's -9, so -5.0, and C is -11, so -2.0, although C's gain is -3.
    EXPECT_EQ(d->_matchText, "Matched · B loudest · A -5.0 · C -2.0");
    EXPECT_EQ(prefs.values["BGain"], std::to_string(-5.0));

    d->handleCmd("match", AppDelegate::kWindow);
    EXPECT_FALSE(d->_matchOn);
    EXPECT_EQ(d->_flashText, "Match Level off: the references play at their own level.");
    EXPECT_EQ(B().gainDb, 0);
    EXPECT_EQ(C().gainDb, 0);
    EXPECT_EQ(d->_aGainDb, 0);
    EXPECT_EQ(f->gain.load(), 1.0f);
    EXPECT_EQ(prefs.values["BGain"], std::to_string(0.0));
    // Switching off clears the gains but keeps the measurements, so the comparison is still shown.
    EXPECT_EQ(d->_matchText, "B loudest · A -5.0 · C -2.0");
}

TEST_F(Levels, WhileOnTheGainsFollowTheHeldLevelsOnceASecond) {
    auto f = filePlayer(B(), "/refs/b.wav");
    f->setPlaying(true);
    f->km.lufs.store(-9.0);
    // Without this tick the first refresh would see the new file as a new song and wipe the levels
    // set below.
    d->holdLufs();  // the new file's song begins
    measuredAt(-14, -9, -200);
    // measuredAt marks all three sides as measured; C is taken out again.
    d->_heldTicks[2] = 0;
    d->matchLevel();
    ASSERT_TRUE(d->_matchOn);
    EXPECT_EQ(B().gainDb, -5);
    // A louder B shows in the gain at the 25th refresh (one second), not before.
    d->_held[1] = -6;
    for (int i = 0; i < 24; ++i) d->refresh();
    EXPECT_EQ(B().gainDb, -5);
    d->refresh();
    // Compared with the held level as it is now, because it can move from -6 toward the player's
    // live -9 during the refreshes. The next check asks that it has stayed above -7.5, since -14 +
    // 7.5 is -6.5.
    EXPECT_NEAR(B().gainDb, -14 - d->_held[1], 1e-9);
    EXPECT_LT(B().gainDb, -6.5);
    EXPECT_NEAR(f->gain.load(), std::pow(10.0, B().gainDb / 20.0), 1e-6);
}

TEST_F(Levels, TheReferenceLevelIsTheOnAirSourceWithoutItsGain) {
    auto f = filePlayer(B(), "/refs/b.wav");
    f->peak.store(0.5f);
    f->meter.full.store(-20);
    f->meter.low.store(-25);
    f->meter.mid.store(-22);
    f->meter.high.store(-30);
    B().gainDb = -4;
    std::array<double, 3> bands {};
    EXPECT_EQ(d->rawDb(&B(), bands), -200);  // stopped
    EXPECT_EQ(bands, (std::array<double, 3> {-200, -200, -200}));
    f->setPlaying(true);
    // The slot's -4 dB is taken back out: -20 + 4 = -16, and the bands -25, -22 and -30 become
    // -21, -18 and -26.
    EXPECT_EQ(d->rawDb(&B(), bands), -16);  // the player measures after its gain
    EXPECT_EQ(bands, (std::array<double, 3> {-21, -18, -26}));
    EXPECT_EQ(d->refLevel(), 0.5f);  // A on air: B's

    giveApp(C(), "org.example.Two");
    C().gainDb = -4;
    EXPECT_EQ(d->rawDb(&C(), bands), -200);  // no tap
    RefMuter::Tap& t = tap("org.example.Two");
    t.meter.full.store(-20);
    t.meter.low.store(-25);
    t.meter.mid.store(-22);
    t.meter.high.store(-30);
    t.peakHold.store(0.25f);
    // The same meter values and the same -4 dB as for the file, but nothing is added back.
    EXPECT_EQ(d->rawDb(&C(), bands), -20);  // a tap measures before its gain
    EXPECT_EQ(bands, (std::array<double, 3> {-25, -22, -30}));
    d->_side = 2;
    EXPECT_EQ(d->refLevel(), 0.25f);
    C().chooseApp("org.example.Untapped");
    EXPECT_EQ(d->refLevel(), 0.0f);
}

TEST_F(Levels, AnOffAirSideShowsTheAnalysisItHadWhenLastOnAir) {
    auto f = filePlayer(B(), "/refs/b.wav");
    giveApp(C(), "org.example.Two");
    RefMuter::Tap& t = tap("org.example.Two");
    f->an.out.integrated.store(-12.0f);
    f->an.out.bands[3].store(-40.0f);
    f->an.out.valid.store(true);
    t.an.out.shortTerm.store(-15.0f);

    EXPECT_EQ(d->analysisOf(1).value[0], -200.0f);  // never on air
    d->_side = 1;
    // This call does more than read: while B is on air it also keeps a copy, which is what the
    // off-air check below gets. Without it there would be nothing to show for B later.
    RefClient::AnaValues a = d->analysisOf(1);
    EXPECT_EQ(a.value[0], -12.0f);
    EXPECT_EQ(a.band[3], -40.0f);
    EXPECT_TRUE(a.valid);
    d->_side = 2;
    // A change in the live analysis after B has left the air must not reach the kept copy.
    f->an.out.integrated.store(-30.0f);
    EXPECT_EQ(d->analysisOf(1).value[0], -12.0f);
    EXPECT_EQ(d->analysisOf(2).value[1], -15.0f);
    EXPECT_EQ(d->analysisOf(0).value[0], -200.0f);  // the DAW has no live analysis here

    d->handleCmd("areset", AppDelegate::kWindow);
    // With A on air both references are answered from their kept copies, so the checks show that
    // the reset emptied those. C's is gone too, although C was on air at the reset.
    d->_side = 0;
    EXPECT_FALSE(d->analysisOf(1).valid);
    EXPECT_EQ(d->analysisOf(1).value[0], -200.0f);
    EXPECT_EQ(d->analysisOf(2).value[1], -200.0f);
}

TEST_F(Levels, TheAnalysisReferenceFollowsTheReferenceOnAirUnlessItsSlotIsEmpty) {
    giveApp(B(), "org.example.One");
    giveApp(C(), "org.example.Two");
    EXPECT_EQ(d->anaRef(), 1);
    d->_side = 2;
    EXPECT_EQ(d->anaRef(), 2);
    d->_side = 0;
    // With A on air the last reference stays chosen, here C.
    EXPECT_EQ(d->anaRef(), 2);
    d->_side = 1;
    // B was the last one on air, but once its slot is empty the choice falls to C.
    EXPECT_EQ(d->anaRef(), 1);
    d->_side = 0;
    B().kind = Slot::kNone;
    EXPECT_EQ(d->anaRef(), 2);
}

TEST_F(Levels, TheAnalysisLineStopsAddingBandsEightBeforeItsSize) {
    auto f = filePlayer(B(), "/refs/b.wav");
    d->_side = 1;
    f->an.out.integrated.store(-12.34f);
    f->an.out.truePeak.store(-0.96f);
    // Band 0 lies below the floor and is sent as -200. The others are -61, -62 and so on, four
    // characters each with their space.
    for (int i = 0; i < AnaOut::kBands; ++i) f->an.out.bands[i].store(i == 0 ? -250.0f : -60.0f - i);

    char buf[600];
    std::size_t n = d->analysisLine(buf, sizeof buf, 1);
    std::string full(buf, n);
    // The leading values are rounded to one decimal (-12.34 to -12.3, -0.96 to -1.0), the bands to
    // whole numbers.
    EXPECT_EQ(full.rfind("Y 1 1 -12.3 -200.0 -1.0 -200.0 -200.0 -200 -61 -62 ", 0), 0u) << full;
    EXPECT_EQ(full, RefLineY(1, 1, d->analysisOf(1)));  // what the link has always sent

    struct Case {
        std::size_t size;
        std::size_t shortest;  // the text once the last band went in is at least this long
    };
    // With 60 bytes, bands go in until the text has at least 52 characters: 37 before the bands,
    // 42 after the first, then 46, 50 and 54, where it stops. Nine bytes can't even hold the part
    // before the bands.
    for (Case c : {Case {60, 52}, Case {48, 40}, Case {9, 8}}) {
        char small[64];
        // The filler makes a missing terminator show, since the buffer holds no zero of its own.
        std::memset(small, 'x', sizeof small);
        std::size_t len = d->analysisLine(small, c.size, 1);
        EXPECT_LT(len, c.size);
        EXPECT_EQ(small[len], '\0');
        std::string text(small, len);
        // However small the buffer, what is written is a beginning of the full line.
        EXPECT_EQ(text, full.substr(0, len));
        if (c.size == 60) {
            EXPECT_GE(len, c.shortest);
            EXPECT_LT(len - 4, c.shortest);  // one band more than needed, never two
        }
    }
    // With size 0 there is no room even for the terminator, and the length is 0.
    EXPECT_EQ(d->analysisLine(buf, 0, 1), 0u);
    EXPECT_EQ(std::string(buf, d->analysisLine(buf, sizeof buf, 2)).rfind("Y 2 0 -200.0 ", 0), 0u);
}

}  // namespace
}  // namespace qrvl::test
