/*
 * Checks refresh(), the periodic run that links the controller to the record shared with the
 * window. Each run takes the requests the window left there (presses, seeks, loop edits,
 * commands), applies them, and publishes names, positions, levels and loops back. A request is
 * cleared when taken, so a second run must not repeat it. Reads of player applications finish
 * outside the run, so tests that need their results drain the script queue and then run the posted
 * results.
 */
#include "app/ControllerFixture.h"

namespace qrvl {
namespace {

class Publisher : public test::Controller {};

// Only the last side pressed is entered, so passing over C starts nothing there: presses 1, 2, 1
// lead to a single play request for B.
TEST_F(Publisher, SeveralPressesBetweenTwoRunsCollapseIntoTheLatest) {
    giveApp(B(), kSpotify);
    giveApp(C(), kMusic);
    d->_ui->press(1);
    d->_ui->press(2);
    d->_ui->press(1);
    d->refresh();
    EXPECT_EQ(d->_side, 1);
    EXPECT_EQ(requests(), (std::vector<std::string> {"com.spotify.client: play"}));  // C was never entered
    EXPECT_EQ(d->_ui->lit.load(), 1);
    d->refresh();
    EXPECT_TRUE(requests().empty());  // taken once
}

TEST_F(Publisher, RequestsAreTakenOnceAndOutOfRangeOnesAreDropped) {
    auto f = giveFile(B(), 300);
    d->_ui->seekTo.store(77);
    // seekSide marks a seek as waiting and -1 means none, so the position is stored before it.
    // Sides count from A = 0 here, which makes 1 slot B.
    d->_ui->seekSide.store(1);
    d->refresh();
    EXPECT_DOUBLE_EQ(f->pos_, 77);
    EXPECT_EQ(d->_ui->seekSide.load(), -1);
    d->_ui->seekTo.store(5);
    // Side 0 is no target for this request. It is still reset to -1, as are the bad loop and
    // toggle indexes; otherwise they would be looked at again on every run.
    d->_ui->seekSide.store(0);
    d->_ui->loopReq.store(3);
    d->_ui->toggleReq.store(-5);
    d->refresh();
    EXPECT_DOUBLE_EQ(f->pos_, 77);
    EXPECT_EQ(d->_ui->seekSide.load(), -1);
    EXPECT_EQ(d->_ui->loopReq.load(), -1);
    EXPECT_EQ(d->_ui->toggleReq.load(), -1);
}

TEST_F(Publisher, LoopsAreHeldBackWhileTheUserDragsOne) {
    giveFile(B(), 300);
    RefClient& ui = *d->_ui;
    ui.loopEditing.store(true);
    ui.loopOn[0].store(true);
    ui.loopA[0].store(12);
    ui.loopB[0].store(20);
    // The slot now holds 50 to 60 while the record holds the 12 to 20 being dragged. Publishing at
    // this point would pull the loop from under the user's hand.
    d->setLoopSlot(0, true, 50, 60);  // the application changes it meanwhile
    d->refresh();
    EXPECT_EQ(ui.loopA[0].load(), 12);  // the view's values stand

    ui.loopEditing.store(false);
    // Loop requests count slots from B = 0, unlike seekSide. Taking the request before publishing
    // matters: in the other order the slot's old 50 to 60 would overwrite the edit.
    ui.loopReq.store(0);
    d->refresh();
    EXPECT_EQ(B().loopA, 12);  // the view's edit is applied first ...
    EXPECT_EQ(B().loopB, 20);
    EXPECT_EQ(ui.loopA[0].load(), 12);  // ... then published back
    EXPECT_TRUE(ui.loopOn[0].load());
}

TEST_F(Publisher, WithoutPluginOrSideAApplicationSideAIsTheSilentDaw) {
    // Leftover values from a plugin that is no longer heard. They must not be shown: the level is
    // published as -200 and the position as unknown until a status line arrives.
    d->_mixDb = -12;
    d->_dawPos = 40;
    d->refresh();
    d->refresh();
    RefClient& ui = *d->_ui;
    EXPECT_EQ(ui.slotNameAt(2), "Your DAW");
    EXPECT_FALSE(ui.aPosKnown.load());
    EXPECT_EQ(ui.mixDb.load(), -200);
    EXPECT_TRUE(ui.noPlugin.load());
    EXPECT_EQ(ui.linkUp.load(), 0);

    test::PluginEnd p;
    line(p, "P 40 1 0 0 -12 -13 -14 -15");
    d->refresh();
    EXPECT_TRUE(ui.aPosKnown.load());
    EXPECT_EQ(ui.aPos.load(), 40);
    EXPECT_TRUE(ui.aPlaying.load());
    EXPECT_EQ(ui.mixDb.load(), -12);
    EXPECT_EQ(ui.linkUp.load(), 1);
}

TEST_F(Publisher, ASideAApplicationGetsItsNameLengthAndSeekHook) {
    appOnA(kSpotify);
    players.apps.add(kSpotify, "Spotify");
    players.bridge.answer(kSpotify, true, "playing\t10\t200000\tSong\tX");
    // Each pass completes whatever read the run started: drain lets the script queue finish, and
    // runPosted delivers the result. The reported length of 200000 is in milliseconds and becomes
    // 200 s.
    for (int i = 0; i < 7; ++i) {  // one read comes in among these
        d->refresh();
        test::InstalledPlayers::drain();
        loop.runPosted();
    }
    RefClient& ui = *d->_ui;
    EXPECT_EQ(ui.slotNameAt(2), "Spotify");
    EXPECT_EQ(ui.aDur.load(), 200);
    EXPECT_TRUE(ui.aPosKnown.load());
    // Discards the requests made by the reads, so that only the seek is compared below.
    requests();
    EXPECT_TRUE(ui.callSeekA(33));
    EXPECT_EQ(requests(), (std::vector<std::string> {"com.spotify.client: set player position to 33.00"}));

    // A recent plugin time is enough to give side A back to the DAW. The application's length and
    // seek hook must go with it, or the window could still seek a player that is no longer side A.
    d->_lastPlugin = clock.now();  // a plugin takes side A back
    d->refresh();
    EXPECT_EQ(ui.slotNameAt(2), "Your DAW");
    EXPECT_EQ(ui.aDur.load(), 0);
    EXPECT_FALSE(ui.hasSeekA());
}

TEST_F(Publisher, TheReferenceNotOnAirFollowsItsNowPlayingInformation) {
    giveApp(B(), "vlc", "VLC");
    giveApp(C(), "mpv", "mpv");
    players.np.set("vlc", {10, 100, true});
    players.np.set("mpv", {20, 200, true});
    d->refresh();
    EXPECT_EQ(B().lastPos, 0);  // B is shown while A is on air: polled, not followed
    // C is neither on air nor shown, so a single run copies its information directly, with no
    // script read to wait for.
    EXPECT_EQ(C().lastPos, 20);
    EXPECT_EQ(C().dur, 200);
    EXPECT_TRUE(C().appPlaying);
    EXPECT_EQ(C().polledAt, clock.now());
    EXPECT_EQ(d->_ui->slotPos[1].load(), 20);
    EXPECT_EQ(d->_ui->slotNameAt(0), "VLC");
}

TEST_F(Publisher, BlindHidesTheReferenceAndTheTitles) {
    giveFile(B(), 100, "/refs/First Song.flac");
    players.np.titles["vlc"] = "Title\twith\ttabs and a very long tail that goes on and on past sixty characters";
    giveApp(C(), "vlc");
    d->refresh();
    RefClient& ui = *d->_ui;
    EXPECT_EQ(ui.get(&RefClient::refDisplay), "First Song.flac");
    EXPECT_EQ(ui.slotTitleAt(0), "First Song");
    // Tabs become spaces, since tabs separate the fields of the titles line sent to the plugin,
    // and the title is cut at 60 characters.
    EXPECT_EQ(ui.slotTitleAt(1), "Title with tabs and a very long tail that goes on and on pas");
    d->toggleBlind();
    EXPECT_EQ(ui.get(&RefClient::refDisplay), "?");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ui.slotTitleAt(i), "");
}

TEST_F(Publisher, TheWindowsCommandsRunInOrderAndUndecodableOnesRunEmpty) {
    RefClient& ui = *d->_ui;
    ui.cmd("chan 2");
    // The byte FF cannot occur in UTF-8, so this runs as an empty command. It neither changes the
    // band nor stops the commands after it; band 9 then ends at the upper limit, 3.
    ui.cmd("band \xFF");
    ui.cmd("band 9");
    ui.cmd("menu 1");
    d->refresh();
    EXPECT_EQ(d->_chan, 2);
    EXPECT_EQ(d->_band, 3);
    EXPECT_EQ(ui.menu().slot, 1);
    EXPECT_TRUE(ui.takeCommands().empty());
}

TEST_F(Publisher, AFlashLastsItsTimeInTheRecord) {
    d->flash("Loop on B");
    d->refresh();
    EXPECT_EQ(d->_ui->get(&RefClient::flashText), "Loop on B");
    // Just past the 6 s a flash lasts by default.
    clock.set(clock.now() + 6.01);
    d->refresh();
    EXPECT_EQ(d->_ui->get(&RefClient::flashText), "");
}

TEST_F(Publisher, TheSideATrackerIsReadOnEverySixthRun) {
    appOnA(kSpotify);
    players.bridge.answer(kSpotify, true, "paused\t1\t2000\tS\tX");
    int reads = 0;
    for (int i = 0; i < 24; ++i) {
        d->refresh();
        test::InstalledPlayers::drain();
        loop.runPosted();
        // take() empties the list of requests, so each read is counted once; 24 runs at one read
        // in six give 4.
        reads += static_cast<int>(players.bridge.take().size());
    }
    EXPECT_EQ(reads, 4);
}

}  // namespace
}  // namespace qrvl
