/*
 * Exercises RefClient, the record that link and view share, without any socket. State is stored
 * and read back directly, while requests are handed over by take calls that return the pending
 * value and reset it. Defaults matter because readers use -1 for "nothing" and -200 for "no
 * level".
 */
#include <gtest/gtest.h>

#include <thread>

#include "link/RefClient.h"

namespace qrvl {
namespace {

TEST(RefClient, FreshRecordDefaults) {
    RefClient ui;
    EXPECT_EQ(ui.linkUp.load(), -1);
    EXPECT_EQ(ui.refPos.load(), -1);
    EXPECT_EQ(ui.slotPos[0].load(), -1);
    EXPECT_EQ(ui.seekSide.load(), -1);
    EXPECT_EQ(ui.menuSlot, -1);
    EXPECT_EQ(ui.dawMeter[1].load(), -200.0f);
    RefClient::AnaValues a = ui.ana[3].load();
    EXPECT_FALSE(a.valid);
    EXPECT_EQ(a.value[4], -200.0f);
    EXPECT_EQ(a.band[63], -200.0f);
}

TEST(RefClient, MenuPublicationsAreCountedEvenWhenUnchanged) {
    RefClient ui;
    ui.setMenu(1, 2, {"Spotify", "Firefox", "Audio File (WAV, MP3, AIFF…)…"});
    ui.setMenu(1, 2, {"Spotify", "Firefox", "Audio File (WAV, MP3, AIFF…)…"});
    RefClient::Menu m = ui.menu();
    // Both calls carried the same menu, yet seq reached 2, so a reader can tell a reopened menu
    // from one it has already shown.
    EXPECT_EQ(m.seq, 2);
    EXPECT_EQ(m.slot, 1);
    EXPECT_EQ(m.sel, 2);
    ASSERT_EQ(m.items.size(), 3u);
    ui.closeMenu();
    EXPECT_EQ(ui.menu().slot, -1);
}

TEST(RefClient, CommandsQueueInOrderAndAreTakenOnce) {
    RefClient ui;
    ui.cmd("match");
    ui.cmd("chan 2");
    ui.cmd("menu 1");
    std::vector<std::string> want = {"match", "chan 2", "menu 1"};
    EXPECT_EQ(ui.takeCommands(), want);
    EXPECT_TRUE(ui.takeCommands().empty());
}

TEST(RefClient, RequestsAreExchangedSoNoneIsLostOrTakenTwice) {
    RefClient ui;
    ui.seekSide.store(2);
    ui.loopReq.store(1);
    ui.toggleReq.store(0);
    // The first take returns 2 and leaves -1 behind, so the second finds no request.
    EXPECT_EQ(ui.takeSeekSide(), 2);
    EXPECT_EQ(ui.takeSeekSide(), -1);
    EXPECT_EQ(ui.takeLoopReq(), 1);
    EXPECT_EQ(ui.takeLoopReq(), -1);
    EXPECT_EQ(ui.takeToggleReq(), 0);
    EXPECT_EQ(ui.takeToggleReq(), -1);

    // Presses from another thread: every one is counted.
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) ui.press(i % 3);
    });
    // Commands are queued here while the other thread presses, so both paths are used at once; the
    // join must come before the counts are read.
    for (int i = 0; i < 1000; ++i) ui.cmd("x");
    t.join();
    EXPECT_EQ(ui.pressSeq.load(), 1000);
    EXPECT_EQ(ui.takeCommands().size(), 1000u);
}

TEST(RefClient, SlotStringsAndSideASeek) {
    RefClient ui;
    ui.setSlotName(2, "Your DAW");
    ui.setSlotTitle(0, "Song");
    // Slots run from 0 to 2: a name for slot 5 is dropped, and reading it gives an empty text.
    ui.setSlotName(5, "ignored");
    EXPECT_EQ(ui.slotNameAt(2), "Your DAW");
    EXPECT_EQ(ui.slotTitleAt(0), "Song");
    EXPECT_EQ(ui.slotNameAt(5), "");
    // Without a callback the call reports false rather than failing.
    EXPECT_FALSE(ui.callSeekA(3.0));
    double asked = -1;
    ui.setSeekA([&](double t) {
        asked = t;
        return true;
    });
    EXPECT_TRUE(ui.hasSeekA());
    EXPECT_TRUE(ui.callSeekA(42.5));
    EXPECT_EQ(asked, 42.5);
    ui.setSeekA(nullptr);
    EXPECT_FALSE(ui.hasSeekA());
}

}  // namespace
}  // namespace qrvl
