/*
 * Feeds text commands to the controller and checks the state, the published window values and the
 * player requests that result. A command carries its sender: for kWindow a menu goes into the
 * RefClient, for a connection's descriptor it goes out as a line on that connection. A menu
 * command also stores the ids behind its rows, and a later pick is resolved against them, so menu
 * has to come before pick. Tests that put a source on air empty the request list before the
 * commands they compare.
 */
#include "app/ControllerFixture.h"

namespace qrvl {
namespace {

class Commands : public test::Controller {
protected:
    // n running applications named "App 00".."App nn", sorted as listed.
    void running(int n) {
        for (int i = 0; i < n; ++i) {
            char id[32], name[32];
            // Two digits keep the order by name equal to the order by number past App 09.
            std::snprintf(id, sizeof id, "org.example.app%02d", i);
            std::snprintf(name, sizeof name, "App %02d", i);
            players.apps.add(id, name);
        }
    }
};

TEST_F(Commands, ArgumentsAreClampedToTheirRanges) {
    // The rows run on one controller and build on each other: a value not named must keep what
    // earlier rows set, as channel 3 does from the third row on. The ranges are 0 to 4 for chan, 0
    // to 3 for band and -1 to 2 for sync.
    struct Case {
        const char* text;
        int chan, band, sync;
    } cases[] = {
        {"chan 9", 4, 0, -1}, {"chan -2", 0, 0, -1}, {"chan 3", 3, 0, -1}, {"band 7", 3, 3, -1},
        {"band -1", 3, 0, -1}, {"sync 5", 3, 0, 2},  {"sync -7", 3, 0, -1}, {"sync 0", 3, 0, 0},
    };
    for (const Case& c : cases) {
        d->handleCmd(c.text, AppDelegate::kWindow);
        EXPECT_EQ(d->_chan, c.chan) << c.text;
        EXPECT_EQ(d->_band, c.band) << c.text;
        EXPECT_EQ(d->_syncLead, c.sync) << c.text;
        EXPECT_EQ(d->_ui->chan.load(), c.chan) << c.text;  // published at once
    }
}

TEST_F(Commands, EveryCommandEndsWithARefreshEvenAnUnknownOne) {
    d->_chan = 2;  // changed behind the publisher's back
    d->handleCmd("frobnicate 1 2", 7);
    EXPECT_EQ(d->_ui->chan.load(), 2);
    d->handleCmd("blind", AppDelegate::kWindow);
    EXPECT_TRUE(d->_ui->blind.load());
    d->handleCmd("auto", AppDelegate::kWindow);
    EXPECT_TRUE(d->_ui->autoOn.load());
}

TEST_F(Commands, SkipGoesForwardOnlyForAPositiveDirection) {
    giveApp(C(), kMusic);
    d->setSide(2);
    requests();
    // Without a direction the skip goes back, as it does with -1.
    d->handleCmd("skip 2", AppDelegate::kWindow);
    d->handleCmd("skip 2 1", AppDelegate::kWindow);
    // Side 1 is the empty B, yet the request goes to C's player, the reference on air.
    d->handleCmd("skip 1 -1", AppDelegate::kWindow);
    EXPECT_EQ(requests(), (std::vector<std::string> {"com.apple.Music: previous track", "com.apple.Music: next track",
                                                     "com.apple.Music: previous track"}));
}

TEST_F(Commands, TheSideAMenuListsTheDawAndThirteenApplications) {
    running(20);
    d->handleCmd("menu 0", AppDelegate::kWindow);
    RefClient::Menu m = d->_ui->menu();
    // One row for the DAW and 13 of the 20 applications. The DAW takes row 0, so row 13 is App 12.
    ASSERT_EQ(m.items.size(), 14u);
    EXPECT_EQ(m.slot, 0);
    EXPECT_EQ(m.sel, 0);
    EXPECT_EQ(m.items[0], "Your DAW (the Tessaway Quorvel plugin)");
    EXPECT_EQ(m.items[13], "App 12");
    // The ids run parallel to the rows; a pick turns its index into a source through them.
    EXPECT_EQ(d->_menuIds[0][0], "");
    EXPECT_EQ(d->_menuIds[0][1], "org.example.app00");
}

TEST_F(Commands, AReferenceMenuListsFourteenApplicationsAndTheFileItem) {
    running(20);
    d->handleCmd("menu 1", AppDelegate::kWindow);
    RefClient::Menu m = d->_ui->menu();
    // There is no DAW row here: 14 applications fill rows 0 to 13 and the file item comes last. B
    // has no source, hence no selected row.
    ASSERT_EQ(m.items.size(), 15u);
    EXPECT_EQ(m.sel, -1);
    EXPECT_EQ(m.items[13], "App 13");
    EXPECT_EQ(m.items[14], "Audio File (WAV, MP3, AIFF…)…");
    EXPECT_EQ(d->_menuIds[1].back(), "file");
    int seq = m.seq;
    d->handleCmd("menu 1", AppDelegate::kWindow);
    // The number rises even when the menu is the same as before.
    EXPECT_EQ(d->_ui->menu().seq, seq + 1);
}

TEST_F(Commands, TheMenuMarksTheCurrentSourceAndListsAClosedOneFirst) {
    running(3);
    giveFile(C());
    d->handleCmd("menu 2", AppDelegate::kWindow);
    RefClient::Menu m = d->_ui->menu();
    // C holds a file, so the file item in the last row is marked.
    EXPECT_EQ(m.sel, static_cast<int>(m.items.size()) - 1);

    players.apps.add("org.example.gone", "Gone Player", false);
    C().chooseApp("org.example.gone");
    d->handleCmd("menu 2", AppDelegate::kWindow);
    m = d->_ui->menu();
    EXPECT_EQ(m.sel, 0);
    EXPECT_EQ(m.items[0], "Gone Player  ·  not open");
    EXPECT_EQ(m.items[1], "App 00");

    running(3);
    B().chooseApp("org.example.app01");
    d->handleCmd("menu 1", AppDelegate::kWindow);
    // The closed player is listed for C, which still has it chosen, and not for B, so app01 is in
    // row 1.
    EXPECT_EQ(d->_ui->menu().sel, 1);
}

TEST_F(Commands, APluginsMenuIsAnsweredOnItsConnectionAndCutAt1900Bytes) {
    for (int i = 0; i < 14; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "org.example.long%02d", i);
        // 14 names of 201 characters with a tab each make 2828, well over the limit. The leading
        // letter fixes their order.
        players.apps.add(id, std::string(1, static_cast<char>('a' + i)) + std::string(200, 'x'));
    }
    test::PluginEnd p;
    d->handleCmd("menu 1", p.mine);
    std::vector<std::string> l = p.lines();
    ASSERT_EQ(l.size(), 1u);
    // Counted without the line end, which lines() strips.
    EXPECT_EQ(l[0].size(), 1900u);
    EXPECT_EQ(l[0].rfind("O 1 -1\ta" + std::string(200, 'x') + "\tb", 0), 0u);
    EXPECT_EQ(d->_ui->menu().slot, -1);  // the window's menu is untouched
}

TEST_F(Commands, PickChoosesFromTheLastMenuAndIgnoresIndexesOutsideIt) {
    running(6);
    d->handleCmd("pick 1 0", AppDelegate::kWindow);  // no menu yet
    EXPECT_EQ(B().kind, Slot::kNone);
    d->handleCmd("menu 1", AppDelegate::kWindow);
    d->handleCmd("pick 1 3", AppDelegate::kWindow);
    EXPECT_EQ(B().kind, Slot::kApp);
    EXPECT_EQ(B().app, "org.example.app03");
    // An index past the end, one below zero, and slots on either side of the valid 0 to 2.
    for (const char* bad : {"pick 1 99", "pick 1 -1", "pick 3 0", "pick -1 0"}) {
        d->handleCmd(bad, AppDelegate::kWindow);
        EXPECT_EQ(B().app, "org.example.app03") << bad;
    }
    // The file item goes to the file chooser; until a file is loaded the slot stays.
    d->handleCmd("pick 1 6", AppDelegate::kWindow);
    EXPECT_EQ(B().app, "org.example.app03");
    EXPECT_EQ(B().kind, Slot::kApp);
}

TEST_F(Commands, PickingForTheSlotOnAirStopsTheOldSourceAndStartsTheNew) {
    running(2);
    players.apps.add(kMusic, "Music");
    B().chooseApp(kMusic);
    d->setSide(1);
    requests();
    d->handleCmd("menu 1", AppDelegate::kWindow);
    // Gives the new player a song that isn't playing, so there is something to start.
    players.np.set("org.example.app00", {1, 100, false});
    d->handleCmd("pick 1 0", AppDelegate::kWindow);
    EXPECT_EQ(requests(), (std::vector<std::string> {"com.apple.Music: pause", "org.example.app00: play 0"}));
}

TEST_F(Commands, PickingForSideAFollowsTheTrackerWhileAIsOnAir) {
    running(2);
    d->handleCmd("menu 0", AppDelegate::kWindow);
    // Row 2 is app01, as row 0 is the DAW. A is on air from the launch, so the pick starts the
    // player at once.
    d->handleCmd("pick 0 2", AppDelegate::kWindow);
    EXPECT_EQ(d->_a.bundle(), "org.example.app01");
    EXPECT_EQ(requests(), (std::vector<std::string> {"org.example.app01: play 0"}));
    d->handleCmd("pick 0 0", AppDelegate::kWindow);
    EXPECT_EQ(d->_a.bundle(), "");
    EXPECT_EQ(requests(), (std::vector<std::string> {"org.example.app01: pause 0"}));
}

}  // namespace
}  // namespace qrvl
