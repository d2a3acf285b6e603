/*
 * Checks how Snapshot turns QRVL_ environment variables into steps on the UI state, and what its
 * scripted demo shows at given moments. The fixture swaps the window for hooks that append to one
 * log, so a test sees both which steps ran and in what order. Values written straight into the
 * shared RefClient never reach that log and are read from ui instead. Variables are set before the
 * Snapshot is built and run. The demo test at the end needs neither log nor loop: it hands
 * demoFrame a time and reads the state back.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/Snapshot.h"
#include "link/RefClient.h"
#include "support/FakeLoop.h"

namespace qrvl {
namespace {

// The environment belongs to the whole process, so a name missing here could carry a step over
// into the next test. Add each new variable that a test sets.
const char* kVars[] = {"QRVL_SNAPSHOT", "QRVL_SNAPCLICK", "QRVL_SNAPSIZE", "QRVL_SNAPSCALE", "QRVL_SNAPWHY",
                       "QRVL_SNAPDAW",  "QRVL_SNAPMATCH", "QRVL_SNAPFLASH", "QRVL_SNAPBLIND", "QRVL_SNAPDEMO",
                       "QRVL_SNAPSEQ",  "QRVL_SNAPLOUD"};

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : kVars) unsetenv(v);
        hooks.refresh = [this] { log.push_back("refresh"); };
        // Coordinates are cut to whole numbers for the log: 300.5 appears as 300.
        hooks.click = [this](double x, double y) { log.push_back("click " + std::to_string(int(x)) + "," + std::to_string(int(y))); };
        hooks.setContentSize = [this](double w, double h) {
            cw = w;
            ch = h;
            log.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
        };
        // Returns what setContentSize stored last, so a resize is visible to a step that asks
        // afterwards.
        hooks.contentSize = [this](double& w, double& h) {
            w = cw;
            h = ch;
        };
        hooks.hitReport = [this](double x, double y) {
            log.push_back("hit " + std::to_string(int(x)) + "," + std::to_string(int(y)));
            return std::string();
        };
        hooks.writePng = [this](const std::string& p) {
            log.push_back("png " + p);
            return true;
        };
        // Only recorded; the process lives on, so a test can inspect the state after the exit
        // step.
        hooks.exit = [this](int s) { log.push_back("exit " + std::to_string(s)); };
    }
    void TearDown() override {
        for (const char* v : kVars) unsetenv(v);
    }

    std::shared_ptr<RefClient> ui = std::make_shared<RefClient>();
    test::FakeClock clock;
    test::FakeLoop loop {clock};
    Snapshot::Hooks hooks;
    std::vector<std::string> log;
    double cw = 620, ch = 456;
};

TEST_F(Screenshot, StepsRunInOrderAndOnlyWhenAsked) {
    setenv("QRVL_SNAPSHOT", "/tmp/out.png", 1);
    setenv("QRVL_SNAPCLICK", "300.5,200", 1);
    setenv("QRVL_SNAPSCALE", "1.5", 1);
    setenv("QRVL_SNAPWHY", "4", 1);
    setenv("QRVL_SNAPMATCH", "Matched · B −2.7", 1);
    Snapshot s(ui, loop, hooks);
    s.run();
    // The width of 930 is the fixture's 620 times the scale of 1.5.
    std::vector<std::string> want = {"refresh", "click 300,200", "refresh", "refresh", "size 930x999",
                                     "hit 613,719", "hit 40,40",    "png /tmp/out.png", "exit 0"};
    EXPECT_EQ(log, want);
    EXPECT_EQ(ui->lit.load(), 1);
    EXPECT_EQ(ui->capBlocked.load(), 4);
    EXPECT_TRUE(ui->matchOn.load());
    EXPECT_EQ(ui->get(&RefClient::matchText), "Matched · B −2.7");
    EXPECT_EQ(ui->get(&RefClient::flashText), "");
    EXPECT_EQ(ui->linkUp.load(), -1);  // no DAW step
}

TEST_F(Screenshot, DawBlindAndDemoStatesAndUnparsableNumbers) {
    setenv("QRVL_SNAPSHOT", "/tmp/out.png", 1);
    setenv("QRVL_SNAPSIZE", "nonsense", 1);
    setenv("QRVL_SNAPDAW", "1", 1);
    setenv("QRVL_SNAPBLIND", "1", 1);
    setenv("QRVL_SNAPDEMO", "1", 1);
    // The temporary is gone after this statement and the loop is never advanced, so these steps
    // have to finish inside run().
    Snapshot(ui, loop, hooks).run();
    EXPECT_EQ(log[1], "size 0x0");
    EXPECT_EQ(ui->linkUp.load(), 1);
    EXPECT_TRUE(ui->aPosKnown.load());
    EXPECT_EQ(ui->aPos.load(), 83.0);
    // The f suffix matters: -3.2 as a double is a slightly different number from the nearest
    // float, and the comparison would fail.
    EXPECT_EQ(ui->dawMeter[0].load(), -3.2f);
    EXPECT_EQ(ui->dawMeter[1].load(), -12.4f);
    EXPECT_TRUE(ui->blind.load());
    EXPECT_EQ(ui->lit.load(), 1);  // the blind step comes after the DAW step
    EXPECT_EQ(ui->slotLen[0].load(), 200);
    EXPECT_TRUE(ui->loopOn[0].load());
    EXPECT_EQ(ui->loopB[0].load(), 118);
    EXPECT_EQ(ui->anaRef.load(), 1);
    RefClient::AnaValues a1 = ui->ana[1].load(), a2 = ui->ana[2].load();
    EXPECT_TRUE(a1.valid && ui->ana[0].load().valid && ui->ana[3].load().valid);
    EXPECT_EQ(a1.band, a2.band);
    EXPECT_EQ(a1.value, a2.value);
}

TEST_F(Screenshot, TheSequenceWritesThreeHundredFramesFollowingItsScript) {
    setenv("QRVL_SNAPSEQ", "/tmp/seq", 1);
    Snapshot s(ui, loop, hooks);
    s.run();
    std::vector<int> lit;
    std::vector<std::string> flashes;
    // Later frames still have to be logged, which works only if Snapshot keeps its own copy of the
    // hooks.
    hooks.writePng = nullptr;
    for (int k = 0; k < 300; ++k) {
        // Sampled before the loop moves on, so entry k belongs to frame k. The clock covers just
        // 300 × 0.045 = 13.5 s while the script runs to 299 / 20 = 14.95 s: script time comes from
        // the frame number, not the clock.
        lit.push_back(ui->lit.load());
        flashes.push_back(ui->get(&RefClient::flashText));
        loop.advance(0.045);
    }
    EXPECT_EQ(log.back(), "exit 0");
    EXPECT_EQ(log[1], "png /tmp/seq/f0000.png");
    EXPECT_EQ(log[300], "png /tmp/seq/f0299.png");
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](auto& l) { return l.rfind("png ", 0) == 0; }), 300);
    // t = k / 20: A, B, C, A, B, then one side per whole second.
    EXPECT_EQ(lit[0], 0);
    EXPECT_EQ(lit[60], 1);    // t 3
    EXPECT_EQ(lit[110], 2);   // t 5.5
    EXPECT_EQ(lit[160], 0);   // t 8
    EXPECT_EQ(lit[200], 1);   // t 10
    EXPECT_EQ(lit[260], 13 % 3);
    EXPECT_EQ(flashes[160], "Match Level: every side at the same loudness");
    EXPECT_EQ(flashes[200], "Loop on B  ·  0:52 – 1:58");
    EXPECT_EQ(flashes[280], "Auto A/B: every 5 seconds");
    EXPECT_EQ(ui->slotLen[0].load(), 214);
    EXPECT_EQ(ui->slotLen[1].load(), 187);
    EXPECT_EQ(ui->slotNameAt(2), "Your DAW");
    EXPECT_TRUE(ui->autoOn.load());
}

TEST(DemoSequence, PositionsAdvanceForTheLitSideAndBLoopsFrom52To118) {
    RefClient ui;
    Snapshot::demoFrame(ui, 0, false);
    EXPECT_DOUBLE_EQ(ui.aPos.load(), 62.0);
    EXPECT_DOUBLE_EQ(ui.slotPos[0].load(), 48.0);
    // One call from 0 to 2.5 gives A the full 62 + 2.5 = 64.5, so the position follows from the
    // time passed in, not from the number of calls. B is not lit yet and waits at 48.
    Snapshot::demoFrame(ui, 2.5, false);  // 50 frames of A
    EXPECT_NEAR(ui.aPos.load(), 64.5, 1e-9);
    EXPECT_NEAR(ui.slotPos[0].load(), 48.0, 1e-9);
    Snapshot::demoFrame(ui, 10.0, false);  // B on its loop: wrapped to 52 and on from there
    EXPECT_GE(ui.slotPos[0].load(), 52.0);
    EXPECT_LT(ui.slotPos[0].load(), 118.0);
    EXPECT_TRUE(ui.loopOn[0].load());
    // While B is lit, the reference position and length mirror slot 0: B is side 1 but slot 0.
    EXPECT_NEAR(ui.refPos.load(), ui.slotPos[0].load(), 1e-9);
    EXPECT_EQ(ui.refLen.load(), 214);
}

}  // namespace
}  // namespace qrvl
