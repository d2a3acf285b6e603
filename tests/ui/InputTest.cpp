// The view operated with synthetic pointer events on a record, as the
// publisher would leave it: hit testing, drags and what they write into the
// record, menus, the capture banner and its buttons, the resize grip.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ViewStates.h"
#include "ui/Layout.h"
#include "ui/ViewActions.h"

using namespace qrvl;
using namespace qrvl::ui;

namespace {

struct FakeActions final : ViewActions {
    bool settingsOk = true, launchOk = true;
    std::vector<std::string> calls;
    std::vector<Copy> copies;
    bool openSoundSettings(std::string& why) override {
        calls.push_back("settings");
        if (!settingsOk) why = "No sound settings to open here: install pavucontrol.";
        return settingsOk;
    }
    bool openAppPermissions(std::string& why) override {
        calls.push_back("permissions");
        if (!settingsOk) why = "No app permissions to open here: install gnome-control-center.";
        return settingsOk;
    }
    bool launchApp(bool background, std::string& why) override {
        calls.push_back(background ? "launch --background" : "launch");
        if (!launchOk) why = "Tessaway Quorvel isn't installed.";
        return launchOk;
    }
    std::vector<Copy> runningCopies() override { return copies; }
    int quitOldCopies() override {
        calls.push_back("quit");
        return static_cast<int>(copies.size());
    }
};


// The view with a record in the program's window; presses are given in
// content coordinates (12 above view coordinates) unless noted.
struct Input : ::testing::Test {
    testui::Rig rig;
    RefClient& c = *rig.client;
    QRVLPremView& v = *rig.view;
    std::shared_ptr<FakeActions> actions = std::make_shared<FakeActions>();

    void SetUp() override {
        rig.setAnalyzer(false);
        c.linkUp = 0;
        v.setActions(actions);
    }
    void TearDown() override { rig.setAnalyzer(false); }
    void frame() { rig.step(); }
    void press(double x, double y) { v.mouseDown(x, y + 12); }
    void dragTo(double x, double y) { v.mouseDragged(x, y + 12); }
    void release(double x, double y) { v.mouseUp(x, y + 12); }
    void click(double x, double y) {
        press(x, y);
        release(x, y);
    }
    std::vector<std::string> cmds() { return c.takeCommands(); }
    void playB(double len = 200) {
        c.setSlotName(0, "Spotify");
        c.lit = 1;
        c.refLen = len;
        c.refPos = 10;
        c.slotLen[0] = len;
        c.slotPos[0] = 10;
    }
};

using Cmds = std::vector<std::string>;

}  // namespace

TEST_F(Input, DialFractionGrowsClockwiseFromTheTop) {
    struct Case {
        double dx, dy, frac;
    } cases[] = {{0, -60, 0}, {60, 0, 0.25}, {0, 60, 0.5}, {-60, 0, 0.75}, {-1, -60, 0.99735}};
    for (const auto& k : cases) EXPECT_NEAR(v.dialFracAt({115 + k.dx, 138 + k.dy}), k.frac, 1e-4) << k.dx << "," << k.dy;
}

TEST_F(Input, OnlyTheDialRingStartsADragAndItsReleaseSeeks) {
    playB(200);
    frame();
    struct Case {
        double distance;
        bool drags;
    } cases[] = {{55, false}, {56, true}, {80.9, true}, {81, false}};
    for (const auto& k : cases) {
        c.seekSide = -1;
        press(115 + k.distance, 138);  // a quarter turn: 50 s of 200
        EXPECT_EQ(v.drag(), k.drags ? 10 : -1) << k.distance;
        release(115 + k.distance, 138);
        EXPECT_EQ(v.drag(), -1);
        if (k.drags) {
            EXPECT_EQ(c.seekSide.load(), 1) << k.distance;
            EXPECT_NEAR(c.seekTo.load(), 50, 1e-9);
            EXPECT_NEAR(c.slotPos[0].load(), 50, 1e-9);
        } else {
            EXPECT_EQ(c.seekSide.load(), -1) << k.distance;
        }
    }
    // The knob follows the pointer until the release.
    press(115, 138 - 70);
    dragTo(115, 138 + 70);
    EXPECT_NEAR(v.dragFrac(), 0.5, 1e-9);
    release(115, 138 + 70);
    EXPECT_NEAR(c.seekTo.load(), 100, 1e-9);

    // Not while the names are hidden, nor without a length.
    c.blind = true;
    frame();
    press(175, 138);
    EXPECT_EQ(v.drag(), -1);
    release(175, 138);
}

TEST_F(Input, LoopStripDragsClicksAndEdges) {
    // Tile B's bar is 100 2/3 units wide; x of a time t on a song of K s.
    const double barX = 252 + kTileStep + 4, barW = 326.0 / 3 - 8;
    struct Case {
        const char* what;
        double K;
        bool on;
        double a, b;
        double pressT, dx;
        bool request, onAfter;
        double aAfter, bAfter;
    } cases[] = {
        {"a press moved 3 units is a click", 100, false, 0, 0, 50, 3, false, false, 0, 0},
        {"4 units draw a loop", 100, false, 0, 0, 50, 4, true, true, 50, 50 + 4 * 100 / barW},
        {"a drag backwards keeps start before end", 100, false, 0, 0, 50, -10, true, true, 50 - 10 * 100 / barW, 50},
        {"a loop under 1 s restores the old one", 20, true, 5, 10, 15, 4, false, true, 5, 10},
        {"a click inside an active loop turns it off", 100, true, 20, 80, 50, 0, true, false, 20, 80},
        {"a click on its edge leaves it", 100, true, 20, 80, 20 + 5 * 100 / barW, 0, false, true, 20, 80},
        {"dragging the end edge moves only the end", 100, true, 20, 80, 80, 10, true, true, 20, 80 + 10 * 100 / barW},
        {"dragging the start edge moves only the start", 100, true, 20, 80, 20, -10, true, true, 20 - 10 * 100 / barW,
         80},
    };
    for (const auto& k : cases) {
        c.slotLen[0] = k.K;
        c.loopOn[0] = k.on;
        c.loopA[0] = k.a;
        c.loopB[0] = k.b;
        c.loopReq = -1;
        frame();
        const double x = barX + k.pressT / k.K * barW;
        press(x, 200);
        EXPECT_EQ(v.drag(), 20) << k.what;
        EXPECT_TRUE(c.loopEditing.load()) << k.what;
        dragTo(x + k.dx / 2, 200);
        dragTo(x + k.dx, 200);
        release(x + k.dx, 200);
        EXPECT_FALSE(c.loopEditing.load()) << k.what;
        EXPECT_EQ(c.loopReq.load(), k.request ? 0 : -1) << k.what;
        EXPECT_EQ(c.loopOn[0].load(), k.onAfter) << k.what;
        EXPECT_NEAR(c.loopA[0].load(), k.aAfter, 1e-6) << k.what;
        EXPECT_NEAR(c.loopB[0].load(), k.bAfter, 1e-6) << k.what;
    }
}

TEST_F(Input, LoopStripOfSideAUsesItsLengthAndTile) {
    c.aDur = 300;
    c.aPosKnown = true;
    frame();
    const Rect bar = v.barRect(0);
    press(bar.x + bar.w * 0.1, 200);
    EXPECT_EQ(v.drag(), 22);
    dragTo(bar.x + bar.w * 0.5, 200);
    release(bar.x + bar.w * 0.5, 200);
    EXPECT_EQ(c.loopReq.load(), 2);
    EXPECT_NEAR(c.loopA[2].load(), 30, 1e-9);
    EXPECT_NEAR(c.loopB[2].load(), 150, 1e-9);
}

TEST_F(Input, SliderRowsSeekTheirSideOnRelease) {
    playB(200);
    c.slotLen[1] = 0;  // C has nothing to seek
    frame();
    const Rect bar = v.barRect(1);
    press(bar.x + bar.w / 2, 236);
    EXPECT_EQ(v.drag(), 1);
    dragTo(bar.x + bar.w * 0.75, 236);
    EXPECT_EQ(c.seekSide.load(), -1) << "nothing is sent before the release";
    dragTo(-500, 900);  // the pointer left the window: the end of the bar
    EXPECT_EQ(v.dragFrac(), 0);
    dragTo(bar.x + bar.w * 0.75, 236);
    release(bar.x + bar.w * 0.75, 236);
    EXPECT_EQ(c.seekSide.load(), 2 - 1);
    EXPECT_NEAR(c.seekTo.load(), 150, 1e-9);

    // C without a length and A without a seek: no drag; the press falls
    // through to nothing.
    press(v.barRect(2).x + 10, 236);
    EXPECT_EQ(v.drag(), -1);
    press(v.barRect(0).x + 10, 236);
    EXPECT_EQ(v.drag(), -1);

    // A with a seek: called with the fraction of its span.
    std::vector<double> seeks;
    c.setSeekA([&](double t) {
        seeks.push_back(t);
        return true;
    });
    c.aDur = 400;
    frame();
    press(v.barRect(0).x + v.barRect(0).w / 4, 236);
    EXPECT_EQ(v.drag(), 0);
    release(0, 0);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 100, 1e-9);
}

TEST_F(Input, TilesSwitchOrOpenTheSourceMenuOfAnEmptySlot) {
    frame();
    // B has no source and its box is on screen: the menu, not a press.
    click(252 + kTileStep + 50, 140);
    EXPECT_EQ(cmds(), (Cmds {"menu 1"}));
    EXPECT_EQ(c.pressSeq.load(), 0);

    c.setSlotName(1, "Music");
    frame();
    click(252 + 2 * kTileStep + 50, 140);
    EXPECT_EQ(c.pressSeq.load(), 1);
    EXPECT_EQ(c.pressSide.load(), 2);
    EXPECT_EQ(c.lit.load(), 2) << "lit at once";
    click(252 + 2 * kTileStep + 50, 140);  // already lit: nothing
    EXPECT_EQ(c.pressSeq.load(), 1);
    click(300, 140);
    EXPECT_EQ(c.pressSide.load(), 0);
    EXPECT_EQ(c.lit.load(), 0);

    // Without its box on screen (blind test) an empty B is pressed; the
    // program answers that with its message.
    c.blind = true;
    c.linkUp = 1;
    frame();
    click(252 + kTileStep + 50, 140);
    EXPECT_EQ(c.pressSide.load(), 1);
    EXPECT_TRUE(cmds().empty());
}

TEST_F(Input, PickingAnEmptySideOnlyAsksTheProgram) {
    c.lit = 0;
    v.pickSide(1);
    EXPECT_EQ(c.pressSeq.load(), 1);
    EXPECT_EQ(c.pressSide.load(), 1);
    EXPECT_EQ(c.lit.load(), 0) << "the program refuses an empty side; nothing is lit before it answers";
}

TEST_F(Input, SourceBoxesOpenTheirMenuUnderTheBox) {
    frame();
    EXPECT_TRUE(v.pickRect(0).empty()) << "A is the DAW while the plugin is there";
    v.mouseDown(252 + kTileStep + 20, 70);  // view coordinates
    EXPECT_EQ(cmds(), (Cmds {"menu 1"}));
    c.setMenu(1, 0, {"Spotify", "Music", "Audio File (WAV, MP3, AIFF\u2026)\u2026"});
    frame();
    const Rect m = v.menuRect();
    EXPECT_EQ(m.x, 360) << "kept inside the view";
    EXPECT_EQ(m.y, 58 + 28 + 2 - 12);
    EXPECT_EQ(m.h, 24 * 3 + 10);
    click(m.x + 30, m.y + 5 + 24 * 2 + 12);
    EXPECT_EQ(cmds(), (Cmds {"pick 1 2"}));
    EXPECT_EQ(c.menu().slot, -1);

    // The plugin's own side A is chosen from the box once the plugin is gone.
    c.noPlugin = true;
    frame();
    EXPECT_FALSE(v.pickRect(0).empty());
}

TEST_F(Input, MenuPlacement) {
    struct Case {
        double x, y;
        bool up;
        int n;
        double body;
        MenuBox want;
    } cases[] = {
        {22, 320, true, 4, 444, {22, 214, 250, 106}},      // Sync Start
        {370.67, 76, false, 30, 444, {360, 38, 250, 730}},  // pushed up, never above 38
        {500, 76, false, 3, 444, {360, 76, 250, 82}},
        {252, 300, false, 8, 444, {252, 444 - 202 - 8, 250, 202}},  // bottom 8 above the body's end
        {252, 300, false, 8, 706, {252, 300, 250, 202}},
    };
    for (const auto& k : cases) {
        MenuBox m = menuFrame(k.x, k.y, k.up, k.n, k.body);
        EXPECT_NEAR(m.x, k.want.x, 1e-9) << k.n;
        EXPECT_NEAR(m.y, k.want.y, 1e-9) << k.n;
        EXPECT_EQ(m.w, k.want.w);
        EXPECT_EQ(m.h, k.want.h);
    }
}

TEST_F(Input, SyncStartMenuOpensUpwardAndItsMarginsPickOrClose) {
    c.syncLead = 1;
    frame();
    click(60, 350);  // the Sync Start tile
    RefClient::Menu m = c.menu();
    EXPECT_EQ(m.slot, 3);
    EXPECT_EQ(m.sel, 2);
    EXPECT_EQ(m.items, syncMenuItems(false));
    frame();
    EXPECT_EQ(v.menuRect(), (Rect {22, 214, 250, 106}));

    // The margin below the last entry only closes the menu.
    click(40, 214 + 106 - 2);
    EXPECT_EQ(c.menu().slot, -1);
    EXPECT_TRUE(cmds().empty());
    EXPECT_EQ(c.syncLead.load(), 1);

    // The margin above the first entry picks it: "Off".
    click(60, 350);
    frame();
    click(40, 214 + 2);
    EXPECT_EQ(c.syncLead.load(), -1);
    EXPECT_EQ(cmds(), (Cmds {"sync -1"}));

    // Inside the plugin the entries say who the DAW is.
    c.linkUp = -1;
    frame();
    click(60, 350);
    EXPECT_EQ(c.menu().items, syncMenuItems(true));
}

TEST_F(Input, APressWhileAMenuIsOpenOnlyClosesIt) {
    c.setSlotName(0, "Spotify");
    frame();
    click(60, 350);
    frame();
    click(252 + kTileStep + 50, 140);  // tile B, outside the menu
    EXPECT_EQ(c.menu().slot, -1);
    EXPECT_EQ(c.pressSeq.load(), 0);
    EXPECT_EQ(c.lit.load(), 0);
    EXPECT_TRUE(cmds().empty());
    // A menu published but not drawn yet: the press closes it all the same.
    c.setMenu(2, -1, {"Music"});
    click(300, 140);
    EXPECT_EQ(c.menu().slot, -1);
    EXPECT_EQ(c.pressSeq.load(), 0);
}

TEST_F(Input, EscapeClosesTheSyncStartAndSourceMenusWithoutPicking) {
    EXPECT_FALSE(v.cancelMenu()) << "no menu: the key is not the view's";
    frame();
    click(60, 350);
    ASSERT_EQ(c.menu().slot, 3);
    EXPECT_TRUE(v.cancelMenu());
    EXPECT_EQ(c.menu().slot, -1);
    c.setMenu(1, 0, {"Spotify", "Choose a file\u2026"});
    frame();
    EXPECT_TRUE(v.cancelMenu());
    EXPECT_EQ(c.menu().slot, -1);
    EXPECT_FALSE(v.cancelMenu());
    EXPECT_TRUE(cmds().empty());
    EXPECT_EQ(c.syncLead.load(), -1);
}

TEST_F(Input, ToolTilesAndBarsQueueTheirWords) {
    rig.setAnalyzer(true);
    frame();
    struct Case {
        double x, y;
        Cmds want;
    } cases[] = {
        {200, 350, {"match"}},
        {380, 350, {"blind"}},
        {520, 350, {"auto"}},
        {540, 620, {"note"}},
        {22 + 51.19, 620, {"chan 0"}},
        {22 + 51.2, 620, {"chan 1"}},
        {22 + 255.9, 620, {"chan 4"}},
        {290 + 48.9, 620, {"band 0"}},
        {290 + 49.1, 620, {"band 1"}},
        {300, 600, {}},  // between the bars: swallowed
        {150, 300, {}},  // the tools header: swallowed
    };
    for (const auto& k : cases) {
        click(k.x, k.y);
        EXPECT_EQ(cmds(), k.want) << k.x << "," << k.y;
        EXPECT_EQ(c.pressSeq.load(), 0);
    }
    EXPECT_EQ(c.band.load(), 1);
    EXPECT_EQ(c.chan.load(), 4) << "shown before the program answers";
}

TEST_F(Input, AnAbxSessionsToolTilesAnswerAndStopAndItsTilesPressTheFirstTheSecondAndX) {
    c.blind = true;
    c.abxOn = true;
    c.abxFirst = 1;
    c.abxSecond = 2;
    c.abxTrials = 16;
    frame();
    struct Case {
        double x, y;
        Cmds want;
    } cases[] = {
        {90, 350, {"guess 0"}}, {235, 350, {"guess 1"}}, {380, 350, {"abx"}}, {520, 350, {}},  // Match Level stays on
    };
    for (const auto& k : cases) {
        click(k.x, k.y);
        EXPECT_EQ(cmds(), k.want) << k.x;
    }
    EXPECT_EQ(c.menu().slot, -1) << "no Sync Start menu";
    for (int i : {1, 2, 0}) {  // the first is lit to begin with
        const ui::Rect t = v.tileRect(i);
        click(t.x + t.w / 2, t.y + t.h / 2);
        EXPECT_EQ(c.pressSide.load(), i);
    }
    EXPECT_EQ(c.pressSeq.load(), 3);
}

TEST_F(Input, AnalyzerBarChipsAndReset) {
    frame();
    click(300, 410);  // the bar band under the tools
    EXPECT_TRUE(QRVLPremView::anaOpen());
    EXPECT_EQ(v.designHeight(), 718);
    frame();
    const Rect chip = v.anaChip(1);
    click(chip.x + 5, chip.y + 5);
    EXPECT_TRUE(v.anaOn(1));
    click(chip.x + 5, chip.y + 5);
    EXPECT_FALSE(v.anaOn(1));
    click(v.anaReset().x + 5, v.anaReset().y + 5);
    EXPECT_EQ(cmds(), (Cmds {"areset"}));
    EXPECT_FALSE(v.anaOn(1)) << "reset leaves the chips";
    click(300, 500);  // elsewhere in the panel: handled, nothing done
    EXPECT_TRUE(cmds().empty());
    click(300, 670);
    EXPECT_FALSE(QRVLPremView::anaOpen());
}

TEST_F(Input, SkipAndPlayPauseOfTheSideOnTheDial) {
    playB(200);
    c.refPlaying = true;
    frame();
    const Rect prev = v.skipRect(0), next = v.skipRect(1), pp = v.ppRect();
    click(prev.x + 5, prev.y + 5);
    click(next.x + 5, next.y + 5);
    EXPECT_EQ(cmds(), (Cmds {"skip 1 -1", "skip 1 1"}));
    click(pp.x + 10, pp.y + 10);
    EXPECT_EQ(c.toggleReq.load(), 1);
    EXPECT_FALSE(c.refPlaying.load()) << "the glyph changes before the program answers";
}

TEST_F(Input, ResizeGripOnlyInsideThePlugin) {
    frame();
    v.mouseDown(610, 450);  // view coordinates
    EXPECT_EQ(v.drag(), -1) << "no grip in the program's window";
    EXPECT_TRUE(QRVLPremView::anaOpen()) << "the press is the analyzer bar's";
    v.mouseUp(610, 450);
    rig.setAnalyzer(false);

    c.linkUp = -1;
    std::vector<std::pair<double, double>> asked;  // what the host is asked to resize to
    v.onScaleChanged = [&](QRVLPremView& view) { asked.push_back({view.frameWidth(), view.frameHeight()}); };
    frame();
    v.mouseDown(610, 450);
    EXPECT_EQ(v.drag(), 40);
    v.mouseDragged(610 + 62, 450);  // 62 frame pixels wider: scale 1.1
    EXPECT_EQ(v.frameWidth(), 682);
    EXPECT_EQ(v.frameHeight(), 502);
    // The pointer stays where it is on the screen while the frame grows:
    // in design units of the new frame it is now at 672 / 1.1.
    v.mouseDragged((610 + 62) / 1.1, 450 * 456.0 / 502);
    EXPECT_EQ(v.frameWidth(), 682);
    EXPECT_EQ(asked, (std::vector<std::pair<double, double>> {{682, 502}})) << "once, for the one new size";
    v.onScaleChanged = nullptr;
    v.mouseUp(0, 0);
    EXPECT_EQ(v.drag(), -1);
    v.setUiScale(1);
}

TEST_F(Input, EventsInAnyOrderLeaveViewAndRecordConsistent) {
    playB(100);
    frame();
    const double stripX = 252 + kTileStep + 40;
    auto untouched = [&](const char* what) {
        EXPECT_EQ(v.drag(), -1) << what;
        EXPECT_FALSE(c.loopEditing.load()) << what;
        EXPECT_EQ(c.loopReq.load(), -1) << what;
        EXPECT_EQ(c.seekSide.load(), -1) << what;
        EXPECT_EQ(c.toggleReq.load(), -1) << what;
        EXPECT_EQ(c.pressSeq.load(), 0) << what;
        EXPECT_FALSE(c.loopOn[0].load()) << what;
        EXPECT_TRUE(cmds().empty()) << what;
    };
    v.mouseUp(300, 300);
    untouched("a release without a press");
    v.mouseDragged(stripX, 212);
    v.mouseDragged(stripX + 30, 212);
    v.mouseUp(stripX + 30, 212);
    untouched("a drag without a press");

    // A loop drag whose release never comes, then a press elsewhere.
    press(stripX, 200);
    dragTo(stripX + 30, 200);
    EXPECT_TRUE(c.loopEditing.load());
    press(100, 20);  // left of the tiles, nothing there
    untouched("a second press without the first release");
    EXPECT_EQ(c.loopA[0].load(), 0);
    EXPECT_EQ(c.loopB[0].load(), 0);
    release(100, 20);
    release(100, 20);
    untouched("two releases");

    // A slider drag that ends with a press: nothing is sought.
    press(v.barRect(1).x + 10, 236);
    dragTo(5000, -5000);
    press(100, 20);
    untouched("a slider drag cut short");
}

TEST_F(Input, CaptureBannerWaitsSixSecondsAndPicksItsCode) {
    playB(200);
    c.refPlaying = true;
    c.refLevel = 0;
    frame();
    const double start = rig.clock.t;
    rig.clock.t = start + 5.9;
    frame();  // 5.95 s
    EXPECT_EQ(v.why(), 0);
    rig.clock.t = start + 6.0;
    frame();  // 6.05 s: the not-playing banner, without a button
    EXPECT_EQ(v.why(), 14);
    EXPECT_TRUE(v.capRect().empty());

    struct Case {
        int linkUp;
        bool standalone;
        long long connects;
        int appBuild, code;
        int why;
    } cases[] = {
        {1, false, 0, 0, 3, 3},    {1, false, 0, 0, 17, 17},  {0, false, 0, 0, 11, 11},
        {-1, false, 0, 41, 1, 13}, {-1, false, 4, 40, 1, 12}, {-1, false, 4, 41, 5, 5},
        {-1, true, 0, 0, 0, 9},
    };
    for (const auto& k : cases) {
        c.linkUp = k.linkUp;
        c.standalone = k.standalone;
        c.linkConnects = k.connects;
        c.appBuild = k.appBuild;
        c.capBlocked = k.code;
        frame();
        EXPECT_EQ(v.why(), k.why) << k.code;
        EXPECT_EQ(v.capRect(), (Rect {38, 298 + 72, 170, 28})) << k.code;
    }
    EXPECT_STREQ(captureButton(9), "Open Quorvel app");
    EXPECT_STREQ(captureMessage(17), captureMessage(13));

    // Back to A: gone at once, and the wait starts over.
    c.standalone = false;
    c.linkUp = 1;
    c.capBlocked = 3;
    c.lit = 0;
    frame();
    EXPECT_TRUE(v.capRect().empty());
    c.lit = 1;
    frame();
    EXPECT_TRUE(v.capRect().empty());
}

TEST_F(Input, CaptureConditions) {
    playB(200);
    struct Case {
        const char* what;
        bool playing;
        float level;
        int code;
        bool shows;
    } cases[] = {
        {"silent while playing", true, 0, 0, true},
        {"sound arrives", true, 0.5f, 0, false},
        {"a code with sound", true, 0.5f, 3, true},
        {"code 3 while paused", false, 0, 3, false},
        {"code 6 while paused", false, 0, 6, true},
        {"code 14 while paused", false, 0, 14, true},
        {"direct mode", true, 0, -1, false},
    };
    for (const auto& k : cases) {
        testui::Rig r;
        r.client->linkUp = 1;
        r.client->lit = 1;
        r.client->refPlaying = k.playing;
        r.client->refLevel = k.level;
        r.client->capBlocked = k.code;
        r.step();
        r.clock.t += 6.1;
        r.step();
        EXPECT_EQ(r.view->why() != 0, k.shows) << k.what;
    }
}

TEST_F(Input, BannerButtonsActAndSayWhenNothingOpens) {
    playB(200);
    c.refPlaying = true;
    c.capBlocked = 3;
    c.linkUp = 1;
    frame();
    rig.clock.t += 6.1;
    frame();
    const Rect b = v.capRect();
    ASSERT_FALSE(b.empty());
    click(b.x + 10, b.y + 10);
    EXPECT_EQ(actions->calls, (std::vector<std::string> {"settings"}));
    EXPECT_TRUE(v.flashShown().empty());

    actions->settingsOk = false;
    click(b.x + 10, b.y + 10);
    EXPECT_NE(v.flashShown().find("install pavucontrol"), std::string::npos) << v.flashShown();
    rig.clock.t += 6.5;
    EXPECT_TRUE(v.flashShown().empty()) << "a flash lasts 6 s";

    // Without any actions installed the press still says why.
    v.setActions(nullptr);
    frame();
    click(b.x + 10, b.y + 10);
    EXPECT_NE(v.flashShown().find("install"), std::string::npos);
    v.setActions(actions);

    // A player that refuses control: the button says and does the same thing.
    actions->settingsOk = true;
    actions->calls.clear();
    c.capBlocked = 6;
    frame();
    ASSERT_EQ(v.why(), 6);
    EXPECT_STREQ(captureButton(6), "Open App Permissions");
    EXPECT_NE(std::string(captureMessage(6)).find("permissions"), std::string::npos);
    click(b.x + 10, b.y + 10);
    EXPECT_EQ(actions->calls, (std::vector<std::string> {"permissions"}));

    // An old copy: quit it; the program is started again at the next
    // stand-alone tick, without waiting out the 8 s.
    actions->calls.clear();
    actions->copies = {{4242, "?", "/opt/old/tessaway-quorvel"}};
    c.linkUp = -1;
    c.linkConnects = 2;
    c.appBuild = 39;
    rig.clock.t += 2;
    v.localTick();  // nothing published for 2 s: on its own, the program is started
    ASSERT_GT(v.openTried(), 0);
    c.publishedAt = rig.clock.steady();
    v.localTick();  // published again
    v.waitScripts();
    // What the stand-alone mode changed (A lit, its read of the reference)
    // until the program publishes again.
    c.lit = 1;
    c.refPlaying = true;
    frame();
    rig.clock.t += 6.1;
    frame();
    ASSERT_EQ(v.why(), 12);
    click(b.x + 10, b.y + 10);
    EXPECT_EQ(actions->calls, (std::vector<std::string> {"launch --background", "quit"}));
    EXPECT_EQ(v.openTried(), 0);

    // The stand-alone banner opens the program (not in the background).
    actions->calls.clear();
    c.standalone = true;
    frame();
    ASSERT_EQ(v.why(), 9);
    click(b.x + 10, b.y + 10);
    EXPECT_EQ(actions->calls, (std::vector<std::string> {"launch"}));
}
