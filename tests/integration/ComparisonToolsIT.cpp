// The comparison tools of the real program, driven from the link as a plugin
// would: Match Level heard on the speakers, sync start and a file loop seen
// in the state lines, a level note on disk, an ABX session checked against
// what the speakers play, and the settings across runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "measure/Analyzer.h"
#include "support/CaptureDesk.h"
#include "support/Desktop.h"
#include "support/Process.h"
#include "support/Program.h"
#include "support/TempHome.h"

namespace qrvl::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Numbers of a state line after its letter.
std::vector<double> fields(const std::string& line) {
    std::vector<double> out;
    std::istringstream in(line.substr(line.find(' ') + 1, line.find('\t') - line.find(' ') - 1));
    double v;
    while (in >> v) out.push_back(v);
    return out;
}

// The plugin's side of the link: status lines every 50 ms, presses by
// counter, the latest answer line of every kind. It keeps a transcript of
// what it sent besides status lines and of every S and Z line it read, each
// with the time since it connected, to show what a failed check saw.
class Plugin {
public:
    bool connect() {
        start_ = monotonicSeconds();
        return peer_.connect(15);
    }
    void press(int side) {
        btn_ = side;
        ++seq_;
        note("> press " + std::to_string(side));
    }
    void command(const std::string& words) { send("X " + words); }
    void send(const std::string& line) {
        note("> " + line);
        peer_.send(line);
    }
    // Keeps the link talking for `seconds`; the DAW reports no loudness.
    void run(double seconds) {
        double until = monotonicSeconds() + seconds;
        do {
            char line[128];
            std::snprintf(line, sizeof line, "P 0 0 %d %d -200 -200 -200 -200 0 -200 0 0", seq_, btn_);
            peer_.send(line);
            for (const std::string& l : peer_.readLines(12, 0.05)) {
                if (l.empty()) continue;
                if (l[0] == 'S' || (l[0] == 'Z' && l != latest_['Z'])) note(l);
                latest_[l[0]] = l;
            }
        } while (monotonicSeconds() < until);
    }
    // Runs until the latest line of `kind` satisfies `ok`.
    template <typename F>
    bool runUntil(char kind, double seconds, F ok) {
        double until = monotonicSeconds() + seconds;
        while (monotonicSeconds() < until) {
            run(0.1);
            if (ok(latest(kind))) return true;
        }
        return false;
    }
    std::string latest(char kind) { return latest_[kind]; }
    // Runs until the numbers of the latest S line satisfy `ok`.
    template <typename F>
    bool runUntilS(double seconds, F ok) {
        return runUntil('S', seconds, [&](const std::string& l) {
            std::vector<double> f = fields(l);
            return f.size() >= 20 && ok(f);
        });
    }
    // Runs until both slots show a file's length: the files are decoded off
    // the main thread, and a press before B's is in would be refused.
    bool filesIn(double seconds) {
        return runUntilS(seconds, [](const std::vector<double>& f) { return f[11] > 0 && f[13] > 0; });
    }
    // B's position from the latest status line, every tenth of a second for
    // `seconds`, and for as long after as it takes to read it `least` times.
    std::vector<double> positionsOfB(double seconds, std::size_t least) {
        std::vector<double> seen;
        double until = monotonicSeconds() + seconds;
        while (monotonicSeconds() < until || seen.size() < least) {
            run(0.1);
            std::vector<double> f = fields(latest('S'));
            if (f.size() >= 20) seen.push_back(f[10]);
        }
        return seen;
    }
    const std::string& transcript() const { return transcript_; }

private:
    void note(const std::string& what) {
        char at[32];
        std::snprintf(at, sizeof at, "%8.3f  ", monotonicSeconds() - start_);
        transcript_ += at + what + "\n";
    }

    LinkPeer peer_;
    int seq_ = 1, btn_ = 0;
    std::map<char, std::string> latest_;
    double start_ = 0;
    std::string transcript_;
};

// Shows the plugin's transcript and the program's log once the test has
// failed, also when an assertion ended it early.
class ShowOnFailure {
public:
    ShowOnFailure(const Plugin& plugin, const Program& program) : plugin_(plugin), program_(program) {}
    ~ShowOnFailure() {
        if (!testing::Test::HasFailure()) return;
        std::fprintf(stderr, "--- what the plugin saw (s since connecting):\n%s--- the program's log:\n%s\n",
                     plugin_.transcript().c_str(), program_.log().c_str());
    }

private:
    const Plugin& plugin_;
    const Program& program_;
};

std::string listed(const std::vector<double>& v) {
    std::ostringstream out;
    for (double x : v) out << x << ' ';
    return out.str();
}

// Integrated loudness (LUFS) of what the speakers play while the plugin keeps talking.
double heardLoudness(Plugin& plugin, const fs::path& dir, double seconds) {
    fs::path file = dir / "heard.raw";
    fs::remove(file);
    Process rec({"parecord", "-d", "speakers.monitor", "--raw", "--format=float32le", "--channels=2", "--rate=48000",
                 "--latency-msec=20", file.string()},
                currentEnvironment(), (dir / "parecord.log").string());
    EXPECT_TRUE(rec.started());
    plugin.run(seconds);
    rec.signal(SIGTERM);
    EXPECT_TRUE(rec.waitExit(5).has_value());
    std::string raw = readFile(file);
    std::vector<float> all(raw.size() / sizeof(float));
    std::memcpy(all.data(), raw.data(), all.size() * sizeof(float));
    std::size_t skip = std::size_t(0.3 * 48000) * 2;  // the recorder settling in
    if (all.size() <= skip + 2) return -200;
    Analyzer an;
    an.setup(48000);
    an.process(all.data() + skip, all.data() + skip + 1, int((all.size() - skip) / 2), 48000.0, 2);
    return an.out.integrated.load();
}

fs::path settingsOf(const fs::path& config) { return config / "audio.qrvl.premium.app/settings.ini"; }

class ComparisonTools : public testing::Test {
protected:
    void SetUp() override {
        // The same tone for both, 9.5 dB apart.
        loud_ = files_.dir / "loud.wav";
        quiet_ = files_.dir / "quiet.wav";
        for (auto [path, vol] : {std::pair {loud_, "0.3"}, std::pair {quiet_, "0.1"}}) {
            std::string cmd = "sox -q -n -r 48000 -c 2 '" + path.string() + "' synth 60 sine 997 vol " + vol;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    ProgramOptions withFiles() {
        ProgramOptions o;
        o.env = {{"QRVL_TESTFILES", loud_.string() + "|" + quiet_.string()}};
        return o;
    }
    TempHome files_;
    fs::path loud_, quiet_;
};

TEST_F(ComparisonTools, MatchLevelMakesBothReferencesEquallyLoudOnTheSpeakersAndANoteRecordsThem) {
    QRVL_REQUIRE_DESKTOP();
    Program p(withFiles());
    Plugin plugin;
    ShowOnFailure show(plugin, p);
    ASSERT_TRUE(plugin.connect()) << p.output();
    ASSERT_TRUE(plugin.filesIn(20)) << plugin.latest('S');
    plugin.press(1);
    plugin.run(6.0);
    plugin.press(2);
    ASSERT_TRUE(plugin.runUntil('U', 10, [](const std::string& u) {
        std::vector<double> v = fields(u);
        return v.size() == 3 && v[1] > -100 && v[2] > -100;
    })) << plugin.latest('U');
    plugin.run(5.0);  // C measured long enough too

    plugin.command("match");
    ASSERT_TRUE(plugin.runUntil('Z', 5, [](const std::string& z) {
        return z.find("Matched · B loudest · C -9.") != std::string::npos ||
               z.find("Matched · B loudest · C -10.") != std::string::npos;
    })) << plugin.latest('Z');
    std::vector<double> u = fields(plugin.latest('U'));
    ASSERT_EQ(u.size(), 3u);
    EXPECT_NEAR(u[1], u[2], 0.2) << plugin.latest('U');  // the published levels include the gains

    plugin.run(1.0);
    double c = heardLoudness(plugin, p.home().dir, 3.0);
    plugin.press(1);
    plugin.run(1.0);
    double b = heardLoudness(plugin, p.home().dir, 3.0);
    EXPECT_GT(b, -40);
    EXPECT_GT(c, -40);
    EXPECT_NEAR(b, c, 0.5) << "B " << b << " LUFS, C " << c << " LUFS";

    // Matching saved the slots: written, as the kind, file and gain.
    std::string settings;
    waitUntil(5, [&] {
        settings = readFile(settingsOf(p.home().dir / ".config"));
        return settings.find("BGain=-") != std::string::npos;
    });
    EXPECT_NE(settings.find("BKind=2"), std::string::npos) << settings;
    EXPECT_NE(settings.find("BFile=" + loud_.string()), std::string::npos) << settings;
    EXPECT_NE(settings.find("CFile=" + quiet_.string()), std::string::npos) << settings;
    EXPECT_NE(settings.find("BGain=-9."), std::string::npos) << settings;

    plugin.command("note");
    fs::path folder = p.home().dir / "Documents/Quorvel Notes";
    std::string note;
    ASSERT_TRUE(waitUntil(5, [&] {
        if (!fs::exists(folder)) return false;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().extension() == ".txt") note = readFile(e.path());
        return !note.empty();
    }));
    EXPECT_EQ(note.rfind("Quorvel level note  ·  ", 0), 0u) << note;
    EXPECT_NE(note.find("\nA   not measured yet   Your mix (DAW)\n"), std::string::npos) << note;
    EXPECT_NE(note.find(" LUFS   loud.wav\n"), std::string::npos) << note;
    EXPECT_NE(note.find(" LUFS   quiet.wav\n"), std::string::npos) << note;
    EXPECT_NE(note.find("\nMatch Level is on: B -9."), std::string::npos) << note;
    EXPECT_NE(note.find("(Short-term loudness, from the last time each side played.)\n"), std::string::npos);
}

TEST_F(ComparisonTools, SyncStartMovesTheOtherReferenceAndAFileLoopWraps) {
    QRVL_REQUIRE_DESKTOP();
    Program p(withFiles());
    Plugin plugin;
    ShowOnFailure show(plugin, p);
    ASSERT_TRUE(plugin.connect()) << p.output();
    ASSERT_TRUE(plugin.filesIn(20)) << plugin.latest('S');
    plugin.press(1);
    ASSERT_TRUE(plugin.runUntilS(10, [](const std::vector<double>& f) { return f[10] > 3.0; }))
        << "B plays: " << plugin.latest('S');
    EXPECT_LT(fields(plugin.latest('S'))[12], 0.5) << "C never played";

    plugin.command("sync 1");
    ASSERT_TRUE(plugin.runUntil('Z', 5, [](const std::string& z) {
        return z.find("B leads: C starts where it is. Your DAW stays where you put it.") != std::string::npos;
    })) << plugin.latest('Z');
    std::vector<double> s = fields(plugin.latest('S'));
    EXPECT_NEAR(s[12], s[10], 0.5) << plugin.latest('S');  // C stands where B plays

    // No loop while a leader is set; once it is off, B loops 1-2 s: from the
    // first status line that shows the loop on, every one finds B inside it.
    plugin.command("sync -1");
    plugin.send("L 1 1 1.0 2.0");
    auto inLoop = [](double x) { return x >= 0.95 && x <= 2.05; };
    ASSERT_TRUE(plugin.runUntilS(5, [&](const std::vector<double>& f) { return f[14] == 1 && inLoop(f[10]); }))
        << plugin.latest('S');
    std::vector<double> seen = plugin.positionsOfB(4, 20);
    int wraps = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(inLoop(seen[i])) << "read " << i << ": " << listed(seen);
        if (i > 0 && seen[i] < seen[i - 1] - 0.5) ++wraps;
    }
    EXPECT_GE(wraps, 2) << listed(seen);
    EXPECT_EQ(fields(plugin.latest('S'))[14], 1);  // the loop is shown on

    // A file removed from disk keeps playing: the blocks not decoded yet
    // come from the file the player keeps open. With the loop off, B plays
    // on past the loop's end, and on from there, with sound.
    fs::remove(loud_);
    plugin.run(1.0);
    plugin.send("L 1 0 1.0 2.0");
    ASSERT_TRUE(plugin.runUntilS(5, [](const std::vector<double>& f) { return f[14] == 0 && f[10] > 2.3; }))
        << plugin.latest('S');
    const double before = fields(plugin.latest('S'))[10];
    plugin.run(1.5);
    EXPECT_GT(fields(plugin.latest('S'))[10], before + 0.5) << plugin.latest('S');
    EXPECT_GT(fields(plugin.latest('V'))[0], 0.1) << plugin.latest('V');  // the tone's peak, not silence
    EXPECT_EQ(p.log().find("can't read"), std::string::npos);
}

// mpv as reference B, with its MPRIS player on the program's session bus:
// its loop is carried out by the program's reads of its position.
TEST_F(ComparisonTools, ALoopOnAPlayerApplicationIsEnforcedByThePoll) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.env = {{"QRVL_TESTAPPS", "mpv|"}};
    Program p(o);
    Process mpv = p.spawn({"mpv", "--no-video", "--ao=pipewire", "--no-config", "--really-quiet", "--no-terminal",
                           "--script=/usr/lib/mpv-mpris/mpris.so", "--loop-file=inf", loud_.string()},
                          "mpv.log");
    ASSERT_TRUE(mpv.started());
    Plugin plugin;
    ASSERT_TRUE(plugin.connect()) << p.output();
    // The program presses B two seconds after it starts; mpv reports a length.
    ASSERT_TRUE(plugin.runUntil('S', 15, [](const std::string& l) {
        std::vector<double> f = fields(l);
        return f.size() >= 20 && f[0] == 1 && f[11] > 50 && f[10] > 5;
    })) << plugin.latest('S') << "\n" << p.log();
    plugin.send("L 1 1 2.0 4.0");
    plugin.run(1.5);
    std::vector<double> seen = plugin.positionsOfB(6, 30);
    int wraps = 0;
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // Passing the end by up to a read (0.25 s) and the player's answer.
        EXPECT_GE(seen[i], 1.0) << i;
        EXPECT_LE(seen[i], 5.0) << i;
        if (seen[i] < seen[i - 1] - 1.0) ++wraps;
    }
    EXPECT_GE(wraps, 2);
    mpv.signal(SIGTERM);
    mpv.waitExit(5);
}

// Two tones as B and C, so the speakers tell which one plays.
class AbxOnTheSpeakers : public testing::Test {
protected:
    void SetUp() override {
        for (auto [path, spec] : {std::pair {low_, "sine 440 vol 0.25"}, std::pair {high_, "sine 1000 vol 0.15"}}) {
            std::string cmd = "sox -q -n -r 48000 -c 2 '" + path + "' synth 60 " + spec;
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        }
    }
    // The side the speakers play while the plugin keeps talking: 1 for the
    // low tone (B), 2 for the high one (C), 0 when neither clearly dominates.
    int heardSide(Plugin& plugin, double seconds) {
        // A file of its own each time: a recorder slow to end must not
        // write into the next recording.
        Recording rec(files_.dir / ("heard" + std::to_string(++recordings_) + ".raw"));
        plugin.run(seconds);
        std::vector<float> s = rec.stop();
        const long skip = kDeskRate / 5;  // the switch's ramp and the recorder settling in
        double low = toneLevel(s, 440, skip), high = toneLevel(s, 1000, skip);
        if (low > 0.01 && dB(low / std::max(high, 1e-9)) > 20) return 1;
        if (high > 0.01 && dB(high / std::max(low, 1e-9)) > 20) return 2;
        ADD_FAILURE() << "low " << low << ", high " << high;
        return 0;
    }
    TempDir files_;
    std::string low_ = files_ / "low.wav", high_ = files_ / "high.wav";
    int recordings_ = 0;
};

TEST_F(AbxOnTheSpeakers, EachTrialsXIsTheSideOnTheSpeakersAndStoppingBringsTheToolsBack) {
    QRVL_REQUIRE_DESKTOP();
    ProgramOptions o;
    o.env = {{"QRVL_TESTFILES", low_ + "|" + high_}};
    Program p(o);
    Plugin plugin;
    ShowOnFailure show(plugin, p);
    ASSERT_TRUE(plugin.connect()) << p.output();
    ASSERT_TRUE(plugin.filesIn(20)) << plugin.latest('S');
    plugin.press(1);
    plugin.run(6.0);
    plugin.press(2);
    ASSERT_TRUE(plugin.runUntil('U', 10, [](const std::string& u) {
        std::vector<double> v = fields(u);
        return v.size() == 3 && v[1] > -100 && v[2] > -100;
    })) << plugin.latest('U');
    plugin.run(5.0);  // C measured long enough too
    ASSERT_TRUE(plugin.runUntil('K', 3, [](const std::string& k) { return k == "K\tYour DAW\tlow.wav\thigh.wav"; }));
    ASSERT_EQ(fields(plugin.latest('Z'))[1], 0) << "Match Level is off before";

    plugin.command("abx 1 2 6");
    ASSERT_TRUE(plugin.runUntil('A', 5, [](const std::string& a) { return a == "A 1 2 6 0 0"; }))
        << plugin.latest('A') << "\n" << plugin.latest('Z');
    EXPECT_EQ(fields(plugin.latest('Z'))[1], 1) << "Match Level is on for the test";

    std::vector<int> heard;
    for (int trial = 0; trial < 4; ++trial) {
        plugin.command("x");
        plugin.run(0.5);
        heard.push_back(heardSide(plugin, 1.2));
        // Nothing on the link tells which side that was.
        plugin.run(1.1);  // long enough for names and titles to go out
        for (char kind : {'S', 'U', 'Y', 'K', 'N', 'Z', 'D'}) {
            const std::string l = plugin.latest(kind);
            EXPECT_EQ(l.find("low"), std::string::npos) << l;
            EXPECT_EQ(l.find("high"), std::string::npos) << l;
        }
        EXPECT_EQ(plugin.latest('S').substr(plugin.latest('S').find('\t')), "\t?");
        EXPECT_EQ(fields(plugin.latest('S'))[0], 2) << "the X tile is lit";
        EXPECT_EQ(plugin.latest('U'), "U -200.0 -200.0 -200.0");
        // The first two answers say what was heard, the next two the other side.
        const int said = trial < 2 ? heard.back() : 3 - heard.back();
        plugin.command("guess " + std::to_string(said - 1));
        const std::string want = "A 1 2 6 " + std::to_string(trial + 1) + " " + std::to_string(std::min(trial + 1, 2));
        ASSERT_TRUE(plugin.runUntil('A', 3, [&](const std::string& a) { return a == want; })) << plugin.latest('A');
        EXPECT_EQ(heardSide(plugin, 0.8), 1) << "each trial starts from the first";
    }

    plugin.command("abx");
    ASSERT_TRUE(plugin.runUntil('Z', 5, [](const std::string& z) {
        return z.find("\t2 of 4 correct · p = 0.688 · could be guessing") != std::string::npos;
    })) << plugin.latest('Z');
    EXPECT_EQ(fields(plugin.latest('Z'))[1], 0) << "Match Level is off again";
    ASSERT_TRUE(plugin.runUntil('K', 3, [](const std::string& k) { return k == "K\tYour DAW\tlow.wav\thigh.wav"; }))
        << plugin.latest('K');
    EXPECT_NE(plugin.latest('S').find("\t" + std::string(fields(plugin.latest('S'))[0] == 2 ? "high" : "low")),
              std::string::npos)
        << plugin.latest('S');

    // The note names X of every trial: the side the speakers played.
    fs::path folder = p.home().dir / "Documents/Quorvel Notes";
    std::string note;
    ASSERT_TRUE(waitUntil(5, [&] {
        if (!fs::exists(folder)) return false;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("Quorvel ABX ", 0) == 0) note = readFile(e.path());
        return !note.empty();
    }));
    EXPECT_NE(note.find("\n1   B   match gain "), std::string::npos) << note;
    EXPECT_NE(note.find("   low.wav\n2   C   match gain "), std::string::npos) << note;
    EXPECT_NE(note.find("(Stopped after 4 of 6 trials.)"), std::string::npos) << note;
    for (int trial = 0; trial < 4; ++trial) {
        const char* x = heard[trial] == 1 ? "B" : "C";
        const char* answer = (trial < 2) == (heard[trial] == 1) ? "B" : "C";
        char row[64];
        std::snprintf(row, sizeof row, "\n%-5d   %s   %-6s   %-6s   ", trial + 1, x, answer, trial < 2 ? "right" : "wrong");
        EXPECT_NE(note.find(row), std::string::npos) << row << "\n" << note;
    }
}

TEST(ComparisonSettings, SideAsApplicationIsReadBackTheSlotsAreNot) {
    QRVL_REQUIRE_DESKTOP();
    TempHome config;
    fs::create_directories(settingsOf(config.dir).parent_path());
    std::ofstream(settingsOf(config.dir)) << "[settings]\nABundle=org.example.SideA\nBKind=2\nBFile=/nowhere/b.wav\n"
                                             "BApp=org.example.B\n";
    ProgramOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.dir.string()}};
    {
        Program p(o);
        LinkPeer peer;
        ASSERT_TRUE(peer.connect(15)) << p.output();
        std::string k;
        double until = monotonicSeconds() + 10;
        while (k.empty() && monotonicSeconds() < until) {
            peer.send("P 0 0 0");
            for (const std::string& l : peer.readLines(12, 0.3))
                if (l.rfind("K\t", 0) == 0) k = l;
        }
        EXPECT_EQ(k, "K\torg.example.SideA\t\t");  // A from the settings, B and C empty
        // Choosing the DAW for A removes the key.
        peer.send("X menu 0");
        peer.send("X pick 0 0");
        ASSERT_TRUE(waitUntil(5, [&] {
            peer.send("P 0 0 0");
            peer.readLines(12, 0.1);
            return readFile(settingsOf(config.dir)).find("ABundle") == std::string::npos;
        })) << readFile(settingsOf(config.dir));
    }
    Program again(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(15)) << again.output();
    std::string k;
    double until = monotonicSeconds() + 10;
    while (k.empty() && monotonicSeconds() < until) {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(12, 0.3))
            if (l.rfind("K\t", 0) == 0) k = l;
    }
    EXPECT_EQ(k, "K\tYour DAW\t\t");
}

TEST(ComparisonSettings, ACorruptSettingsFileIsSetAsideAndTheProgramStartsFromDefaults) {
    QRVL_REQUIRE_DESKTOP();
    TempHome config;
    fs::create_directories(settingsOf(config.dir).parent_path());
    std::ofstream(settingsOf(config.dir)) << "\x01\xff garbage [[[ no group\nABundle=org.example.SideA\n";
    ProgramOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.dir.string()}};
    Program p(o);
    LinkPeer peer;
    ASSERT_TRUE(peer.connect(15)) << p.output();
    EXPECT_TRUE(p.waitForLog("could not be read", 5)) << p.log();
    EXPECT_TRUE(fs::exists(settingsOf(config.dir).string() + ".unreadable"));
    std::string k;
    double until = monotonicSeconds() + 10;
    while (k.empty() && monotonicSeconds() < until) {
        peer.send("P 0 0 0");
        for (const std::string& l : peer.readLines(12, 0.3))
            if (l.rfind("K\t", 0) == 0) k = l;
    }
    EXPECT_EQ(k, "K\tYour DAW\t\t");
    EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace qrvl::test
