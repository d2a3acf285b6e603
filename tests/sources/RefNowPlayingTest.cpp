#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Services.h"
#include "sources/PlayerDoubles.h"
#include "sources/RefNowPlaying.h"
#include "support/FakeLoop.h"
#include "support/Process.h"

namespace qrvl {
namespace {

using test::FakeClock;

// A client without a helper: lines are fed by the test, time moves when the
// test says so.
class NowPlayingTable : public ::testing::Test {
protected:
    NowPlayingTable() : np_(options()) {}
    RefNowPlaying::Options options() {
        RefNowPlaying::Options o;
        o.clock = &clock_;
        o.resource = [](const std::string&) { return std::string(); };
        return o;
    }
    FakeClock clock_;
    RefNowPlaying np_;
};

TEST_F(NowPlayingTable, OnlyStateLinesAreStored) {
    struct Case {
        const char* line;
        const char* app;  // the entry to look at
        bool stored;
        double elapsed, rate, duration;
        const char* title;
    };
    const Case cases[] = {
        {"I\tmpv\t10.500\t1.00\t200.000\tSong", "mpv", true, 10.5, 1, 200, "Song"},
        {"I\tfive\t3.000\t0.00\t60.000", "five", true, 3, 0, 60, ""},         // five fields: no title
        {"I\ttabs\t1.000\t1.00\t9.000\tA\tB", "tabs", true, 1, 1, 9, "A"},  // a stray tab ends the title
        {"I\tcomma\t12,5\t1,00\t200,000\tX", "comma", true, 12, 1, 200, "X"},  // leading number only
        {"I\tjunk\tabc\t\tnan\tY", "junk", true, 0, 0, 0, "Y"},             // no number counts as 0
        {"I\tfour\t1.000\t1.00", "four", false, 0, 0, 0, ""},
        {"I\t\t1.000\t1.00\t2.000\tno app", "", false, 0, 0, 0, ""},
        {"A\tactive", "active", false, 0, 0, 0, ""},
        {"E", "E", false, 0, 0, 0, ""},
        {"C\tbus\tentry\tclient\treq=1", "client", false, 0, 0, 0, ""},
        {"D\tdiag\tinfo=a{sv}\tkeys=3\terr=-", "diag", false, 0, 0, 0, ""},
        {"err nomr", "nomr", false, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        np_.parseLine(c.line);
        auto e = np_.entry(c.app);
        ASSERT_EQ(e.has_value(), c.stored) << c.line;
        if (!e) continue;
        EXPECT_DOUBLE_EQ(e->elapsed, c.elapsed) << c.line;
        EXPECT_DOUBLE_EQ(e->rate, c.rate) << c.line;
        EXPECT_DOUBLE_EQ(e->duration, c.duration) << c.line;
        EXPECT_EQ(e->title, c.title) << c.line;
        EXPECT_DOUBLE_EQ(e->arrival, clock_.now());
    }
}

TEST_F(NowPlayingTable, LinesAreParsedWholeWhateverTheChunks) {
    std::string buffer;
    np_.consume(buffer, "I\ta\t1.000\t1.00\t10.000\tOne\nI\tb\t2.000\t0.00\t20.000\tTwo\nI\tc\t3.0");
    EXPECT_EQ(np_.titleFor("a"), "One");
    EXPECT_EQ(np_.titleFor("b"), "Two");
    EXPECT_FALSE(np_.entry("c"));
    np_.consume(buffer, "00\t1.00\t30.000\tThr");
    EXPECT_FALSE(np_.entry("c"));
    np_.consume(buffer, "ee\n");
    ASSERT_TRUE(np_.entry("c"));
    EXPECT_DOUBLE_EQ(np_.entry("c")->elapsed, 3.0);
    EXPECT_EQ(np_.titleFor("c"), "Three");
    EXPECT_TRUE(buffer.empty());

    // A character split between two reads is kept; a line that is not
    // UTF-8 is dropped and the next one still arrives.
    np_.consume(buffer, "I\td\t1\t1\t1\tCaf\xc3");
    np_.consume(buffer, "\xa9 \xe2\x99\xab\nI\te\t1\t1\t1\tbad \xff\nI\tf\t1\t1\t1\tok\n");
    EXPECT_EQ(np_.titleFor("d"), "Caf\xc3\xa9 \xe2\x99\xab");
    EXPECT_FALSE(np_.entry("e"));
    EXPECT_EQ(np_.titleFor("f"), "ok");
}

TEST_F(NowPlayingTable, FreshnessAndExtrapolation) {
    double pos = -7, dur = -7;
    bool playing = false;
    EXPECT_FALSE(np_.infoFor("mpv", pos, dur, playing));
    EXPECT_FALSE(np_.infoFor("", pos, dur, playing));
    EXPECT_EQ(pos, -7);  // untouched

    np_.parseLine("I\tmpv\t10.000\t1.00\t200.000\tPlaying song");
    np_.parseLine("I\tpaused\t42.000\t0.00\t200.000\tPaused song");
    np_.parseLine("I\tnear\t199.000\t1.00\t200.000\tNear the end");
    np_.parseLine("I\tstream\t50.000\t2.00\t0.000\tLive");
    clock_.set(clock_.now() + 2.0);

    ASSERT_TRUE(np_.infoFor("mpv", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 12.0);
    EXPECT_DOUBLE_EQ(dur, 200.0);
    EXPECT_TRUE(playing);
    ASSERT_TRUE(np_.infoFor("paused", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 42.0);  // no extrapolation while paused
    EXPECT_FALSE(playing);
    ASSERT_TRUE(np_.infoFor("near", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 200.0);  // capped at the duration
    ASSERT_TRUE(np_.infoFor("stream", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 54.0);  // unknown length: not capped; the rate counts
    EXPECT_DOUBLE_EQ(dur, 0.0);

    clock_.set(clock_.now() + 1.0);  // 3.0 s old: still fresh
    EXPECT_TRUE(np_.infoFor("mpv", pos, dur, playing));
    clock_.set(clock_.now() + 0.1);  // 3.1 s old: stale, but the title stays
    EXPECT_FALSE(np_.infoFor("mpv", pos, dur, playing));
    EXPECT_EQ(np_.titleFor("mpv"), "Playing song");
    EXPECT_EQ(np_.titleFor("nobody"), "");

    np_.parseLine("I\tmpv\t20.000\t0.00\t200.000\tPlaying song");  // a new line makes it fresh again
    EXPECT_TRUE(np_.infoFor("mpv", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 20.0);
}

TEST_F(NowPlayingTable, AnInstanceReadsItsOwnLineAndTheApplicationsOnceItIsTheLastOne) {
    test::FakeApps apps;
    QRVLServices().apps = &apps;
    apps.instances["mpv"] = {5, 6};
    apps.runningSet = {"mpv", "mpv#5", "mpv#6"};
    np_.parseLine("I\tmpv\t30.000\t1.00\t200.000\tSix");  // the one that plays stays under the name
    np_.parseLine("I\tmpv#5\t10.000\t0.00\t200.000\tFive");
    np_.parseLine("I\tmpv#6\t30.000\t1.00\t200.000\tSix");
    double pos = 0, dur = 0;
    bool playing = true;
    EXPECT_TRUE(np_.infoFor("mpv#5", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 10.0);
    EXPECT_FALSE(playing);
    EXPECT_EQ(np_.titleFor("mpv#6"), "Six");
    EXPECT_FALSE(np_.infoFor("mpv#7", pos, dur, playing));

    // 6 closed: 5 is the application's only player and the helper names it so.
    clock_.set(clock_.now() + 4.0);
    apps.instances.clear();
    apps.runningSet = {"mpv", "mpv#5"};
    np_.parseLine("I\tmpv\t11.000\t0.00\t200.000\tFive");
    EXPECT_TRUE(np_.infoFor("mpv#5", pos, dur, playing));
    EXPECT_DOUBLE_EQ(pos, 11.0);
    EXPECT_EQ(np_.titleFor("mpv#5"), "Five");
    EXPECT_FALSE(np_.infoFor("mpv#6", pos, dur, playing)) << "a closed instance does not read another's";
    EXPECT_EQ(np_.titleFor("mpv#6"), "Six");  // its last title stays, as any application's does
    QRVLServices().apps = nullptr;
}

TEST_F(NowPlayingTable, WithoutTheHelperNothingRuns) {
    EXPECT_FALSE(np_.args({"run"}));
    np_.start();
    np_.command("play", 0, "mpv");
    EXPECT_EQ(np_.readerPid(), -1);
    EXPECT_EQ(np_.readerStarts(), 0);
}

// The reader and command processes, with a shell script standing in for the
// host script (the interpreter is /bin/sh instead of perl).
class NowPlayingProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("qrvl-np-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        script_ = (dir_ / "nowplaying.pl").string();
        std::ofstream(script_) << "lib=$1; shift\n"
                                  "if [ \"$1\" = run ]; then\n"
                                  "  printf 'I\\tfake\\t1.000\\t1.00\\t10.000\\tFake Song\\nA\\tfake\\nE\\n'\n"
                                  "  exec sleep 30\n"
                                  "fi\n"
                                  "printf '%s|%s|%s|%s\\n' \"$lib\" \"$1\" \"$2\" \"$3\" > " +
                                      (dir_ / "command.txt").string() + "\n";
        std::ofstream(dir_ / "libqrvlnp.so") << "";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    RefNowPlaying::Options options() {
        RefNowPlaying::Options o;
        o.interpreter = "/bin/sh";
        std::string d = dir_.string();
        o.resource = [d](const std::string& f) { return d + "/" + f; };
        return o;
    }
    std::filesystem::path dir_;
    std::string script_;
};

TEST_F(NowPlayingProcesses, ReaderLinesReachTheTableAndTheReaderIsStoppedWithUs) {
    int pid = -1;
    {
        RefNowPlaying np(options());
        auto a = np.args({"run"});
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, (std::vector<std::string> {script_, (dir_ / "libqrvlnp.so").string(), "run"}));
        np.start();
        np.start();  // a second start does not start a second reader
        ASSERT_TRUE(test::waitUntil(5, [&] { return np.titleFor("fake") == "Fake Song"; }));
        double pos, dur;
        bool playing;
        EXPECT_TRUE(np.infoFor("fake", pos, dur, playing));
        EXPECT_TRUE(playing);
        pid = np.readerPid();
        EXPECT_GT(pid, 0);
        EXPECT_EQ(np.readerStarts(), 1);
    }
    // Reaped by the client as it went: no such process any more.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(NowPlayingProcesses, CommandsPassTheirValuesAsArgumentsAndAreWaitedFor) {
    RefNowPlaying np(options());
    np.command("seek", 12.5, "org.example.Player");
    std::ifstream in(dir_ / "command.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, (dir_ / "libqrvlnp.so").string() + "|seek|12.500|org.example.Player");
    np.command("next", 0, "");
    std::ifstream again(dir_ / "command.txt");
    std::getline(again, line);
    EXPECT_EQ(line, (dir_ / "libqrvlnp.so").string() + "|next|0.000|");
}

}  // namespace
}  // namespace qrvl
