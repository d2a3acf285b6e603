// Loading audio files into the slots: decoded on a worker, shown as loading
// meanwhile, and dropped when the slot was given something else first.

#include <chrono>
#include <thread>

#include "ControllerFixture.h"
#include "audio/FileDoubles.h"
#include "audio/FilePlayer.h"
#include "platform/FileDialog.h"

namespace qrvl::test {
namespace {

// A chooser whose user picks `answer` at once.
struct AnsweringChooser final : FileDialog {
    std::string answer;
    std::vector<std::string> refusedPaths;
    void chooseFile(const std::string&, const std::vector<std::string>&, Done done) override { done(answer); }
    void refused(const std::string& path) override { refusedPaths.push_back(path); }
};

class FileLoading : public Controller {
protected:
    void SetUp() override {
        gQRVLBackground = 0;
        loop.settle = [] { InstalledPlayers::drain(); };
        DecodedAudio a;
        a.rate = 48000;
        a.frames = 4800;
        a.left16.assign(4800, 0);
        decoder.next = a;
        AppDelegate::Platform p {clock, loop, shell};
        p.decoder = &decoder;
        p.audio = &outputs;
        p.files = &chooser;
        AppDelegate::Options o;
        o.port = 0;
        d = std::make_unique<AppDelegate>(p, o);
        d->applicationDidFinishLaunching();
    }
    // Runs the main loop's posted tasks until every load has come back.
    void finishLoads() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (d->filesLoading() > 0 && std::chrono::steady_clock::now() < until) {
            loop.runPosted();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(d->filesLoading(), 0);
    }
    std::string playerPath(Slot& s) {
        auto* f = dynamic_cast<FilePlayer*>(s.file.get());
        return f ? f->path() : std::string("(none)");
    }

    ScriptedDecoder decoder;
    RecordingOutputs outputs;
    AnsweringChooser chooser;
};

TEST_F(FileLoading, ALoadingSlotSaysSoAndTheLastChoiceWins) {
    d->loadFile("/refs/first.flac", 0, true);
    d->loadFile("/refs/second.flac", 0, true);
    EXPECT_EQ(B().display(), "Loading second.flac…");
    EXPECT_EQ(B().name(), "Loading second.flac…");
    EXPECT_FALSE(B().hasFile());  // nothing is in the slot until it is ready
    finishLoads();
    EXPECT_FALSE(B().loading());
    EXPECT_TRUE(B().hasFile());
    EXPECT_EQ(B().filePath, "/refs/second.flac");
    EXPECT_EQ(playerPath(B()), "/refs/second.flac");
    EXPECT_EQ(B().display(), "second.flac");
    EXPECT_EQ(outputs.log.opened, 1) << "the stale result never opens a stream";
}

TEST_F(FileLoading, ASourceChosenWhileAFileLoadsKeepsTheSlot) {
    d->loadFile("/refs/late.flac", 1, true);
    players.apps.add("org.example.Player", "Player");
    C().chooseApp("org.example.Player");
    finishLoads();
    EXPECT_EQ(C().kind, Slot::kApp);
    EXPECT_EQ(C().app, "org.example.Player");
    EXPECT_FALSE(C().file);
    EXPECT_FALSE(C().loading());
    EXPECT_EQ(outputs.log.opened, 0);
}

TEST_F(FileLoading, AFileThatFailsLeavesTheSlotAsItWasAndSaysWhy) {
    giveFile(B(), 120, "/refs/old.wav");
    decoder.ok = false;
    decoder.next.error = "The file is longer than 3 hours";
    d->loadFile("/refs/bomb.flac", 0, true);
    finishLoads();
    EXPECT_FALSE(B().loading());
    EXPECT_EQ(B().filePath, "/refs/old.wav");
    EXPECT_EQ(d->_flashText, "Couldn't open the file: The file is longer than 3 hours");
}

// The chooser put its pick on the desktop's recent files; a pick the
// program refuses comes off them again. Files the user did not choose just
// now (the settings' own) are not the chooser's to forget.
TEST_F(FileLoading, AChosenFileThatIsRefusedLeavesTheRecentFiles) {
    decoder.ok = false;
    decoder.next.error = "\u201cnotes.wav\u201d is not an audio file FFmpeg can read";
    chooser.answer = "/refs/notes.wav";
    d->chooseFileFor(0);
    finishLoads();
    EXPECT_EQ(d->_flashText, "Couldn't open the file: \u201cnotes.wav\u201d is not an audio file FFmpeg can read");
    EXPECT_EQ(chooser.refusedPaths, std::vector<std::string> {"/refs/notes.wav"});
    EXPECT_FALSE(B().hasFile());
    d->loadFile("/refs/gone.wav", 1, false);
    finishLoads();
    EXPECT_EQ(chooser.refusedPaths.size(), 1u);

    decoder.ok = true;
    chooser.answer = "/refs/song.wav";
    d->chooseFileFor(0);
    finishLoads();
    EXPECT_TRUE(B().hasFile());
    EXPECT_EQ(chooser.refusedPaths.size(), 1u);
}

}  // namespace
}  // namespace qrvl::test
