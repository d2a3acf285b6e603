// ABX sessions on the controller, driven through the command words: the
// tiles play the first, the second and X; nothing published tells which
// side X is; answers are scored, noted, and the tools come back as they were.

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ControllerFixture.h"
#include "tools/AbxSession.h"

namespace qrvl::test {
namespace {

namespace fs = std::filesystem;

struct ScriptedPicks final : AbxPicks {
    std::deque<int> next_;
    int next() override {
        int v = next_.empty() ? 0 : next_.front();
        if (!next_.empty()) next_.pop_front();
        return v;
    }
};

class Abx : public Controller {
protected:
    void SetUp() override {
        Controller::SetUp();
        AppDelegate::Options o;
        o.port = 0;
        AppDelegate::Platform p {clock, loop, shell};
        p.picks = &picks;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
        requests();
        // Two files of different lengths, standing at different places.
        fb = giveFile(B(), 180, "/refs/loud.wav");
        fc = giveFile(C(), 120, "/refs/quiet.wav");
        fb->pos_ = 30;
        fc->pos_ = 70;
        d->refresh();  // the held levels now belong to these files
        d->_held = {-200, -9, -18};
        d->_heldTicks = {0, 100, 100};
    }
    void cmd(const std::string& text) { d->handleCmd(text, AppDelegate::kWindow); }

    // Everything the view reads from the record, as text.
    std::string record() {
        RefClient& u = *d->_ui;
        std::ostringstream o;
        o << u.lit << ' ' << u.airSide << ' ' << u.blind << ' ' << u.refPos << ' ' << u.refLen << ' ' << u.refPlaying
          << ' ' << u.aPos << ' ' << u.aPlaying << ' ' << u.aPosKnown << ' ' << u.aDur << ' ' << u.refDb << ' '
          << u.mixDb << ' ' << u.refLevel << ' ' << u.aPeak << ' ' << u.anaRef;
        for (int i = 0; i < 2; ++i) o << ' ' << u.slotPos[i] << ' ' << u.slotLen[i] << ' ' << u.dawMeter[i];
        for (int i = 0; i < 3; ++i) o << ' ' << u.lufs[i] << ' ' << u.refBand[i] << ' ' << u.mixBand[i];
        for (const RefClient::Ana& a : u.ana) o << ' ' << a.valid << ' ' << a.value[0] << ' ' << a.band[10];
        o << ' ' << u.abxOn << ' ' << u.abxFirst << ' ' << u.abxSecond << ' ' << u.abxTrials << ' ' << u.abxDone << ' '
          << u.abxRight;
        for (auto f : {&RefClient::refDisplay, &RefClient::matchText, &RefClient::flashText, &RefClient::diagText})
            o << '|' << u.get(f);
        for (int i = 0; i < 3; ++i) o << '|' << u.slotNameAt(i) << '|' << u.slotTitleAt(i);
        return o.str();
    }
    // Twenty answers to status lines: every line kind, names and titles too.
    std::string answers() {
        PluginEnd plugin;
        std::string all;
        for (int i = 0; i < 20; ++i) {
            d->answerStatus(plugin.mine);
            for (const std::string& l : plugin.lines()) all += l + "\n";
        }
        return all;
    }
    // The note of the last session, once the notes' queue has written it.
    std::string note() {
        if (d->_noteQ) d->_noteQ->drain();
        loop.runPosted();
        fs::path folder = fs::path(std::getenv("HOME")) / "Documents/Quorvel Notes";
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("Quorvel ABX ", 0) == 0) {
                std::ifstream in(e.path());
                std::stringstream s;
                s << in.rdbuf();
                fs::remove(e.path());
                return s.str();
            }
        return {};
    }

    ScriptedPicks picks;
    std::shared_ptr<FakeFile> fb, fc;
};

TEST_F(Abx, XPlaysTheDrawnSideWhileTheRecordAndTheLinesStayTheSameEitherWay) {
    std::string seen[2], lines[2];
    for (int x = 0; x < 2; ++x) {
        SetUp();
        picks.next_ = {x};
        cmd("abx 1 2 4");
        ASSERT_TRUE(d->_abx.running());
        EXPECT_EQ(d->_side, 1);  // the first is on air to begin with
        EXPECT_TRUE(d->_matchOn);  // forced on for the test
        cmd("x");
        EXPECT_EQ(d->_side, x == 0 ? 1 : 2);
        EXPECT_EQ(d->litButton(), 2);
        // X came in where the first stood.
        EXPECT_DOUBLE_EQ((x == 0 ? fb : fc)->pos_, 30);
        d->refresh();
        seen[x] = record();
        lines[x] = answers();
        EXPECT_EQ(d->_ui->airSide.load(), -1);
        EXPECT_TRUE(d->_ui->blind.load());
        for (const char* name : {"loud", "quiet"}) {
            EXPECT_EQ(seen[x].find(name), std::string::npos) << seen[x];
            EXPECT_EQ(lines[x].find(name), std::string::npos) << lines[x];
        }
        EXPECT_NE(lines[x].find("\nA 1 2 4 0 0\n"), std::string::npos) << lines[x];
        EXPECT_NE(lines[x].find("\tMatched · levels hidden during the ABX test\t"), std::string::npos) << lines[x];
        cmd("abx");
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(lines[0], lines[1]);
}

TEST_F(Abx, AnswersAreScoredTheNoteHoldsEveryTrialAndTheToolsComeBack) {
    d->_autoOn = true;
    picks.next_ = {1, 0, 0};
    // The DAW on air when the test starts: the first comes in where it stood.
    d->_lastPlugin = clock.now();
    d->_dawPos = 5;
    cmd("abx 1 2 3");
    EXPECT_DOUBLE_EQ(fb->pos_, 30);
    EXPECT_FALSE(d->_autoOn);
    d->hotKey(3);  // Ctrl+Alt+3 plays X
    EXPECT_EQ(d->_side, 2);
    cmd("guess 1");  // right
    EXPECT_EQ(d->litButton(), 0);  // the next trial starts from the first
    EXPECT_EQ(d->_side, 1);
    loop.advance(2.0);
    EXPECT_EQ(d->_ui->abxDone.load(), 1);
    EXPECT_EQ(d->_ui->abxRight.load(), 1);
    cmd("guess 1");  // wrong: X was B
    cmd("guess 7");  // not an answer
    EXPECT_EQ(d->_abx.answered(), 2);
    loop.advance(1.5);
    cmd("guess 0");  // right, and the last trial
    EXPECT_FALSE(d->_abx.running());
    EXPECT_EQ(d->_flashText, "2 of 3 correct · p = 0.500 · could be guessing");

    std::string text = note();
    EXPECT_NE(text.find("1   B   match gain -9.0 dB   loud.wav\n2   C   match gain +0.0 dB   quiet.wav\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n1       C   C        right    "), std::string::npos) << text;
    EXPECT_NE(text.find("\n2       B   C        wrong    "), std::string::npos) << text;
    EXPECT_NE(text.find("   2.0 s\n3       B   B        right    "), std::string::npos) << text;
    EXPECT_EQ(text.find("Stopped"), std::string::npos) << text;
    EXPECT_EQ(shell.calls.back().rfind("reveal: ", 0), 0u);

    // Match Level was off before: off again, the gains back to 0; Auto A/B on.
    EXPECT_FALSE(d->_matchOn);
    EXPECT_EQ(B().gainDb, 0);
    EXPECT_TRUE(d->_autoOn);
    d->refresh();
    EXPECT_FALSE(d->_ui->abxOn.load());
    EXPECT_FALSE(d->_ui->blind.load());
    EXPECT_EQ(d->_ui->airSide.load(), d->_side);
    EXPECT_EQ(d->_ui->slotNameAt(0), "loud.wav");
}

TEST_F(Abx, StoppingMidwayKeepsMatchLevelAsItWasAndTheToolsThatWouldSpoilItWait) {
    d->matchLevel();
    ASSERT_TRUE(d->_matchOn);
    double gainB = B().gainDb;
    cmd("abx 2 1");
    EXPECT_EQ(d->_abx.trials(), AbxSession::kDefaultTrials);
    for (const char* word : {"match", "blind", "auto", "pick 1 0"}) {
        cmd(word);
        EXPECT_EQ(d->_flashText, "Stop the ABX test first.") << word;
    }
    EXPECT_TRUE(d->_matchOn);
    EXPECT_FALSE(d->_blind);
    cmd("guess 0");
    cmd("abx");
    EXPECT_FALSE(d->_abx.running());
    EXPECT_TRUE(d->_matchOn);
    EXPECT_EQ(B().gainDb, gainB);
    std::string text = note();
    EXPECT_NE(text.find("(Stopped after 1 of 16 trials.)"), std::string::npos) << text;
    d->refresh();
    EXPECT_EQ(d->_ui->slotNameAt(1), "quiet.wav");
    EXPECT_EQ(d->_ui->get(&RefClient::matchText).rfind("Matched · B loudest", 0), 0u);

    // Quitting during a test keeps its note, without opening the file manager.
    cmd("abx 1 2 5");
    cmd("guess 1");
    const std::size_t calls = shell.calls.size();
    d->applicationWillTerminate();
    EXPECT_NE(note().find("(Stopped after 1 of 5 trials.)"), std::string::npos);
    EXPECT_EQ(shell.calls.size(), calls);
    SetUp();

    // Stopped before any answer: no note.
    cmd("abx 1 2");
    cmd("abx");
    EXPECT_EQ(d->_flashText, "ABX test stopped before the first answer.");
    EXPECT_EQ(note(), "");

    // A file where the notes' folder should be: the result stays, and says
    // the note could not be saved.
    fs::path folder = fs::path(std::getenv("HOME")) / "Documents/Quorvel Notes";
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    std::ofstream(folder) << "in the way";
    cmd("abx 1 2 1");
    cmd("guess 0");
    if (d->_noteQ) d->_noteQ->drain();
    loop.runPosted();
    EXPECT_EQ(d->_flashText, "1 of 1 correct · p = 0.500 · could be guessing · couldn't save the note.");
    fs::remove(folder);
}

TEST_F(Abx, ASessionNeedsTwoMeasuredSidesWithSourcesAndNoBlindTest) {
    struct Case {
        const char* words;
        const char* flash;
    } cases[] = {
        {"abx 1 1", "Choose two different sides for the ABX test: A and B, A and C, or B and C."},
        {"abx 3 1", "Choose two different sides for the ABX test: A and B, A and C, or B and C."},
        {"abx 0 1", "Play A and B for about 5 seconds each first, so the test can play them at the same loudness."},
    };
    for (const Case& c : cases) {
        cmd(c.words);
        EXPECT_FALSE(d->_abx.running()) << c.words;
        EXPECT_EQ(d->_flashText, c.flash) << c.words;
    }
    cmd("blind");
    cmd("abx 1 2");
    EXPECT_FALSE(d->_abx.running());
    EXPECT_EQ(d->_flashText, "End the blind test first: the ABX test hides the sides itself.");
    cmd("blind");
    C().kind = Slot::kNone;
    cmd("abx 1 2");
    EXPECT_EQ(d->_flashText, "Choose a source for C first (under its tile).");
    // Outside a session the answer words do nothing.
    cmd("x");
    cmd("guess 0");
    EXPECT_EQ(d->_side, 0);
}

}  // namespace
}  // namespace qrvl::test
