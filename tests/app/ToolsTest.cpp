// The comparison tools on the controller: sync start and loops together,
// the blind test's draw, Auto A/B's rhythm, level notes and the settings.

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/ControllerFixture.h"
#include "platform/WorkQueue.h"
#include "support/MemoryPreferences.h"
#include "tools/LevelNote.h"

namespace qrvl::test {
namespace {

namespace fs = std::filesystem;

class Tools : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        launch();
    }
    void launch() {
        AppDelegate::Options o;
        o.port = 0;
        AppDelegate::Platform p {clock, loop, shell};
        p.prefs = &prefs;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
        requests();
    }
    static fs::path notes() { return fs::path(std::getenv("HOME")) / "Documents/Quorvel Notes"; }
    std::string noteText() {
        fs::path file = notes() / ("Quorvel " + LevelNote::stamp(static_cast<std::time_t>(clock.now())) + ".txt");
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The note queue's write and its result back on the main thread.
    void written() {
        if (d->_noteQ) d->_noteQ->drain();
        loop.runPosted();
    }
    MemoryPreferences prefs;
};

TEST_F(Tools, SyncMovesEachSideIntoItsLoopAndNeverIntoTheLastSecondsOrTheDaw) {
    auto fb = giveFile(B(), 200);
    auto fc = giveFile(C(), 96);
    struct Case {
        double leaderAt;
        bool loopOnB;
        double b, c;  // where B and C end up (C is 96 s long)
    };
    const Case cases[] = {
        {35, true, 35, 35}, {39.8, true, 30, 39.8}, {10, true, 30, 10}, {95, false, 95, 50}, {92.5, false, 92.5, 92.5},
    };
    for (const Case& c : cases) {
        fb->pos_ = 50;
        fc->pos_ = 50;
        d->_syncLead = -1;
        d->setLoopSlot(0, c.loopOnB, 30, 40);
        fb->pos_ = 50;  // where it was before the move
        // The DAW leads: it is never moved itself.
        d->_lastPlugin = clock.now();
        d->_dawPos = c.leaderAt;
        // Sync start switches loops off, so the move is applied to a side
        // that is in its loop by switching to it with the leader set.
        if (c.loopOnB) {
            d->moveSide(1, c.leaderAt);
            d->moveSide(2, c.leaderAt);
        } else {
            d->syncPicked(0);
        }
        EXPECT_NEAR(fb->pos_, c.b, 1e-9) << c.leaderAt;
        EXPECT_NEAR(fc->pos_, c.c, 1e-9) << c.leaderAt;
    }
    // Choosing a leader turned B's loop off; turning the tool off leaves it off.
    d->setLoopSlot(0, true, 30, 40);
    d->handleCmd("sync 1", AppDelegate::kWindow);
    EXPECT_FALSE(B().loopOn);
    EXPECT_FALSE(fb->loopOn_);
    d->handleCmd("sync -3", AppDelegate::kWindow);
    EXPECT_EQ(d->_syncLead, -1);
    EXPECT_FALSE(B().loopOn);
    EXPECT_EQ(B().loopA, 30);  // the bounds are kept for the next time
}

TEST_F(Tools, EveryBlindOrderComesUpAboutASixthOfTheTime) {
    std::map<std::array<int, 3>, int> seen;
    const int draws = 6000;
    for (int i = 0; i < draws; ++i) {
        d->toggleBlind();
        ++seen[d->_map];
        d->toggleBlind();
    }
    ASSERT_EQ(seen.size(), 6u);
    for (const auto& [order, n] : seen) {
        EXPECT_NEAR(n / double(draws), 1.0 / 6.0, 0.025) << order[0] << order[1] << order[2];
        std::array<int, 3> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::array<int, 3> {0, 1, 2}));
    }
    EXPECT_FALSE(d->_blind);
    EXPECT_EQ(d->_map, (std::array<int, 3> {0, 1, 2}));
}

TEST_F(Tools, AutoABKeepsItsRhythmThroughAManualSwitchAndWalksBlindTiles) {
    giveFile(B());
    giveFile(C());
    d->toggleAuto();
    loop.advance(3.0);
    d->pressButton(2);  // by hand: does not restart the 5 s
    loop.advance(2.1);
    EXPECT_EQ(d->_side, 0);  // from C's tile on to tile 0, 5 s after the toggle

    // In a blind test the walk goes over the tiles, whatever side is behind each.
    d->_blind = true;
    d->_map = {2, 0, 1};
    loop.advance(2.4);  // sample between the switches
    std::vector<int> sides;
    for (int i = 0; i < 3; ++i) {
        loop.advance(5.0);
        sides.push_back(d->_side);
    }
    // Lit tile of A is 1, so the tiles go 2, 0, 1: sides B, C, A.
    EXPECT_EQ(sides, (std::vector<int> {1, 2, 0}));
}

TEST_F(Tools, LevelNotesSayWhatWasMeasuredAndWhoPlayedIt) {
    fs::remove_all(notes());
    d->handleCmd("note", AppDelegate::kWindow);
    EXPECT_NE(d->_flashText, "Level note saved in Documents › Quorvel Notes.");  // not before it is written
    written();
    EXPECT_EQ(d->_flashText, "Level note saved in Documents › Quorvel Notes.");
    std::string stamp = LevelNote::stamp(static_cast<std::time_t>(clock.now()));
    EXPECT_EQ(noteText(), "Quorvel level note  ·  " + stamp +
                              "\n\n"
                              "A   not measured yet   Your mix (DAW)\n"
                              "B   not measured yet   \n"
                              "C   not measured yet   \n"
                              "\n"
                              "\n(Short-term loudness, from the last time each side played.)\n");
    ASSERT_FALSE(shell.calls.empty());
    EXPECT_EQ(shell.calls.back(), "reveal: " + (notes() / ("Quorvel " + stamp + ".txt")).string());

    // Equal loudness, a file and a player with its title, matching on; the
    // held values are written without the match gains. The DAW plugin names A.
    d->_lastPlugin = clock.now();
    d->_a.setBundle("org.example.PlayerA");
    giveFile(B(), 180, "/refs/My Ref.v2.wav");
    giveApp(C(), "org.example.Two", "Two Player");
    C().songTitle = "Tune";
    d->_held = {-12, -12, -9.96};
    d->_heldTicks = {100, 100, 100};
    d->_matchOn = true;
    B().gainDb = 0;
    C().gainDb = -2.04;
    d->saveNote();
    written();
    EXPECT_EQ(noteText(), "Quorvel level note  ·  " + stamp +
                              "\n\n"
                              "A   -12.0 LUFS   Your mix (DAW)\n"
                              "B   -12.0 LUFS   My Ref.v2.wav\n"
                              "C   -10.0 LUFS   Two Player — Tune\n"
                              "\n"
                              "Your mix is 0.0 LU louder than reference B.\n"
                              "Your mix is 2.0 LU quieter than reference C.\n"
                              "\nMatch Level is on: B +0.0 dB, C -2.0 dB.\n"
                              "\n(Short-term loudness, from the last time each side played.)\n");

    // Without the plugin, side A's application names it.
    players.apps.add("org.example.PlayerA", "Player A");
    d->_lastPlugin = clock.now() - 10;
    d->saveNote();
    written();
    EXPECT_NE(noteText().find("A   -12.0 LUFS   Player A\n"), std::string::npos) << noteText();
}

TEST_F(Tools, ANoteThatCannotBeWrittenSaysSoAndLeavesNoFile) {
    // A file where the folder should be: neither the folder nor the note can be made.
    fs::remove_all(notes());
    fs::create_directories(notes().parent_path());
    std::ofstream(notes()) << "in the way";
    shell.calls.clear();
    d->saveNote();
    written();
    EXPECT_EQ(d->_flashText, "Couldn't save the note.");
    EXPECT_TRUE(shell.calls.empty());
    fs::remove(notes());

    // A folder that cannot be written to (root writes anyway).
    if (::geteuid() != 0) {
        fs::create_directories(notes());
        fs::permissions(notes(), fs::perms::owner_read | fs::perms::owner_exec);
        d->saveNote();
    written();
        EXPECT_EQ(d->_flashText, "Couldn't save the note.");
        EXPECT_TRUE(fs::is_empty(notes()));
        fs::permissions(notes(), fs::perms::owner_all);
    }
}

TEST_F(Tools, AFloodOfNoteCommandsWritesAndRevealsOnlyTheNewest) {
    fs::remove_all(notes());
    shell.calls.clear();
    d->saveNote();
    d->_noteQ->drain();  // the first is written; the rest queue up behind a slow disk
    std::atomic<bool> release {false};
    d->_noteQ->async([&] {
        while (!release) std::this_thread::yield();
    });
    for (int i = 0; i < 200; ++i) {
        d->_held[1] = -30 + i * 0.1;
        d->handleCmd("note", 7);
    }
    release = true;
    written();
    int reveals = 0;
    for (const std::string& c : shell.calls) reveals += c.rfind("reveal: ", 0) == 0;
    EXPECT_EQ(reveals, 2);
    EXPECT_NE(noteText().find("B   -10.1 LUFS"), std::string::npos) << noteText();
    int files = 0;
    for (auto& e : fs::directory_iterator(notes())) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(Tools, SettingsRecordTheSlotsButOnlySideAsApplicationIsReadBack) {
    giveFile(C(), 100, "/refs/c.wav");
    C().gainDb = -3.5;
    d->sourcePicked(0, "org.example.One");  // writes both slots
    EXPECT_EQ(prefs.values["BKind"], "0");
    EXPECT_EQ(prefs.values["BApp"], "org.example.One");
    EXPECT_EQ(prefs.values["BFile"], "");  // written empty, not left out
    EXPECT_EQ(prefs.values["BTitle"], "");
    EXPECT_EQ(prefs.values["CKind"], "2");
    EXPECT_EQ(prefs.values["CFile"], "/refs/c.wav");
    EXPECT_EQ(prefs.values["CGain"], std::to_string(-3.5));

    d->pickAItem("org.example.Mine");
    EXPECT_EQ(prefs.values["ABundle"], "org.example.Mine");
    launch();  // a new run on the same settings
    EXPECT_EQ(d->_a.bundle(), "org.example.Mine");
    EXPECT_EQ(B().kind, Slot::kNone);
    EXPECT_EQ(C().kind, Slot::kNone);
    d->pickAItem("");  // Your DAW
    EXPECT_EQ(prefs.values.count("ABundle"), 0u);
    launch();
    EXPECT_EQ(d->_a.bundle(), "");
}

}  // namespace
}  // namespace qrvl::test
