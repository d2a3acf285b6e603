/*
 * Feeds the controller the text lines a plugin would send and checks the state they leave behind
 * and the lines sent back. Except in the last test, which uses a real loopback socket and the
 * event loop, a line is handed in directly under a connection's descriptor, and answers are read
 * from the other end. P lines report position, playing flag, press counter and button, then
 * levels; J, L and X lines seek, set loops and run commands. Press counters are kept per
 * connection, while the DAW role and the counter that schedules names and titles are shared
 * between connections, so the order of lines matters.
 */
#include <sstream>

#include "app/ControllerFixture.h"
#include "support/Loopback.h"

namespace qrvl {
namespace {

using Lines = std::vector<std::string>;
class Link : public test::Controller {
protected:
    // Reduces an answer to the first letter of each line, which is its kind, so that tests can
    // compare layout without values. An empty line gives an empty string, as substr(0, 1) is valid
    // there.
    std::vector<std::string> kinds(const Lines& lines) {
        std::vector<std::string> out;
        for (const std::string& l : lines) out.push_back(l.substr(0, 1));
        return out;
    }
    // The marker may stand anywhere in a log line, so whatever precedes the message does not
    // affect the count.
    int unreadableLogged() {
        std::istringstream in(log());
        int n = 0;
        for (std::string l; std::getline(in, l);)
            if (l.find(" link: unreadable line: ") != std::string::npos) ++n;
        return n;
    }
};

TEST_F(Link, TheFirstStatusLineOfAConnectionNeverPresses) {
    giveFile(B());
    giveFile(C());
    test::PluginEnd p;
    struct Step {
        const char* line;
        int side;
    } steps[] = {
        {"P 0 0 7 1", 0},  // first line: the counter is recorded only
        {"P 0 0 8 1", 1},  // counter moved: press B
        {"P 0 0 8 2", 1},  // same counter: nothing
        {"P 0 0 9", 1},    // moved, but no button given
        {"P 0 0 10 5", 1}, // moved, no such side
        {"P 0 0 11 2", 2},
    };
    // The steps build on each other: each row is judged against the counter and side left by the
    // rows before it.
    for (const Step& s : steps) {
        line(p, s.line);
        EXPECT_EQ(d->_side, s.side) << s.line;
    }
    // Counters are keyed by the descriptor written as text, so one connection's presses are not
    // measured against another's counter.
    EXPECT_EQ(d->_seqs[std::to_string(p.mine)], 11);
}

TEST_F(Link, ThePressIsAlreadyShownInTheAnswerToItsOwnLine) {
    giveFile(B());
    test::PluginEnd p;
    line(p, "P 0 0 1 0");
    // Empties the answer to the first line; otherwise l[0] below would be the state from before
    // the press.
    p.lines();
    line(p, "P 0 0 2 1");
    Lines l = p.lines();
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0].rfind("S 1 ", 0), 0u);
}

// The DAW role passes on in two cases: another connection plays while the holder does not, or the
// holder has been silent for over a second. Otherwise a line from a connection without the role
// leaves the DAW position alone.
TEST_F(Link, SideAFollowsThePlayingDawAndASilentOneHandsOverAfterASecond) {
    test::PluginEnd one, two;
    line(one, "P 10 0 0");
    EXPECT_EQ(d->_dawFd, one.mine);
    line(two, "P 50 0 0");  // stopped, and the DAW connection is fresh
    EXPECT_EQ(d->_dawPos, 10);
    line(two, "P 51 1 0");  // plays while the DAW connection does not
    EXPECT_EQ(d->_dawFd, two.mine);
    EXPECT_EQ(d->_dawPos, 51);
    EXPECT_TRUE(d->_dawPlay);
    line(one, "P 11 1 0");  // both playing now: the role stays
    EXPECT_EQ(d->_dawPos, 51);
    EXPECT_FALSE(one.lines().empty());  // answered all the same

    // Only the clock moves here. The holder last spoke at position 51, so it is now 1.5 s silent,
    // and even a stopped connection may take over.
    clock.set(clock.now() + 1.5);
    line(one, "P 12 0 0");  // the DAW connection was silent for more than 1 s
    EXPECT_EQ(d->_dawFd, one.mine);
    EXPECT_EQ(d->_dawPos, 12);
    EXPECT_FALSE(d->_dawPlay);
}

TEST_F(Link, LevelsCountOnlyWhenTheirFieldsAreAllThere) {
    test::PluginEnd p;
    // Twelve fields: after the first four come the mix level (-18) and three bands (-20, -22,
    // -30), then the side-A peak (0.5), the loudness (-14.5) and two meter values (-9, -8).
    line(p, "P 1 1 0 0 -18 -20 -22 -30 0.5 -14.5 -9 -8");
    EXPECT_FLOAT_EQ(d->_ui->aPeak.load(), 0.5f);
    EXPECT_DOUBLE_EQ(d->_pluginLufs, -14.5);
    EXPECT_FLOAT_EQ(d->_ui->dawMeter[1].load(), -8.0f);
    EXPECT_DOUBLE_EQ(d->_mixDb, -18);
    EXPECT_DOUBLE_EQ(d->_mixBand[2], -30);

    line(p, "P 1 1 0 0 -10 -11 -12 -13");  // eight fields: 9 to 12 stay
    EXPECT_FLOAT_EQ(d->_ui->aPeak.load(), 0.5f);
    EXPECT_DOUBLE_EQ(d->_pluginLufs, -14.5);
    EXPECT_FLOAT_EQ(d->_ui->dawMeter[1].load(), -8.0f);
    EXPECT_DOUBLE_EQ(d->_mixDb, -10);

    line(p, "P 1 1 0 0 -1 -2");  // fewer than eight: the side-A levels stay too
    EXPECT_DOUBLE_EQ(d->_mixDb, -10);
    // Nine fields take in the peak but end before the loudness. Unlike the eight-field line, which
    // kept -14.5, this one resets the loudness to -200.
    line(p, "P 1 1 0 0 -1 -2 -3 -4 0.25");  // only the peak: no loudness from the plugin
    EXPECT_FLOAT_EQ(d->_ui->aPeak.load(), 0.25f);
    EXPECT_DOUBLE_EQ(d->_pluginLufs, -200);
}

// Slot 1 is B, and loop index 3 is side A's own loop. Indexes outside the range are dropped
// without counting as unreadable, since the lines themselves are well formed.
TEST_F(Link, SeekAndLoopLinesReachTheirSlotsAndIgnoreOtherIndexes) {
    auto f = giveFile(B(), 300);
    line(5, "J 1 42.5");
    EXPECT_DOUBLE_EQ(f->pos_, 42.5);
    line(5, "J 3 10");
    line(5, "J 0 10");
    EXPECT_DOUBLE_EQ(f->pos_, 42.5);
    // B stands at 42.5, past the new loop's end at 40, so setting the loop also moves it back to
    // the start at 30.
    line(5, "L 1 1 30 40");
    EXPECT_TRUE(B().loopOn);
    EXPECT_DOUBLE_EQ(f->pos_, 30);
    line(5, "L 3 1 5 6");
    EXPECT_TRUE(d->_a.loopOn);
    line(5, "L 4 1 7 8");
    line(5, "L 0 1 7 8");
    EXPECT_EQ(B().loopA, 30);
    EXPECT_EQ(d->_a.loopA, 5);
    EXPECT_EQ(unreadableLogged(), 0);
}

TEST_F(Link, OnlyTheFirstFiveUnreadableLinesOfTheProcessAreLogged) {
    // 201 characters, to show the cut: the log keeps the first 80, which are the Q and 79 z. It is
    // fifth in the list below, the last place that is still logged.
    std::string longLine = "Q" + std::string(200, 'z');
    for (const char* l : {"", "hello", "P x 1 2", "P 1 2", longLine.c_str(), "X", "Z 1 2"}) line(5, l);
    EXPECT_EQ(unreadableLogged(), 5);
    // The counter goes on past the logging limit: seven bad lines are counted, five are written.
    EXPECT_EQ(d->_unreadable, 7);
    std::string text = log();
    EXPECT_NE(text.find(" link: unreadable line: P x 1 2\n"), std::string::npos);
    EXPECT_NE(text.find(" link: unreadable line: Q" + std::string(79, 'z') + "\n"), std::string::npos);
}

TEST_F(Link, EveryStatusLineGetsTheFullStateWithNamesAndTitlesOnTheSharedCounter) {
    test::PluginEnd p;
    std::vector<std::vector<std::string>> answers;
    for (int i = 0; i < 40; ++i) {
        line(p, "P 0 0 0");
        answers.push_back(kinds(p.lines()));
    }
    // The kinds in a plain answer, in sending order. A names line (K) or titles line (N) is added
    // after them, never in between.
    std::vector<std::string> ten = {"S", "P", "V", "U", "Z", "G", "W", "D", "M", "Y", "Y"};
    EXPECT_EQ(answers[0], ten);
    std::vector<std::string> withK = ten, withN = ten;
    withK.push_back("K");
    withN.push_back("N");
    // The schedule repeats every twenty lines: K comes at counts 10 and 30, N at 19 and 39,
    // counting from 0.
    EXPECT_EQ(answers[10], withK);
    EXPECT_EQ(answers[19], withN);
    EXPECT_EQ(answers[30], withK);
    EXPECT_EQ(answers[39], withN);
    EXPECT_EQ(answers[20], ten);
    // Another plugin's lines move the same counter.
    test::PluginEnd q;
    // With the counter at 9, p's line gets a plain answer and moves it to 10, so q gets the K line
    // on its very first status line. A counter per connection would give q a plain one.
    d->_titleTick = 9;
    line(p, "P 0 0 0");
    line(q, "P 0 0 0");
    EXPECT_EQ(kinds(p.lines()), ten);
    EXPECT_EQ(kinds(q.lines()), withK);
}

// The answer leaves in one send (one record on a packet socket), every line
// of it ended by its newline, the names and titles included; the source menu
// is still a send of its own.
TEST_F(Link, AnAnswerLeavesInOneSendWithEveryLineEnded) {
    giveFile(B());
    int sv[2];
    // A packet socket keeps the bounds of each send, so an answer split over two sends would
    // arrive as two records. Being non-blocking, it makes recv fail once nothing is left, which
    // ends the loop in records().
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, sv), 0);
    auto records = [&] {
        std::vector<std::string> out;
        char buf[65536];
        for (ssize_t n; (n = ::recv(sv[1], buf, sizeof buf, 0)) > 0;) out.emplace_back(buf, std::size_t(n));
        return out;
    };
    d->_titleTick = 9;
    for (int i = 0; i < 2; ++i) {  // plain, then with the K line
        line(sv[0], "P 0 0 0");
        std::vector<std::string> got = records();
        ASSERT_EQ(got.size(), 1u);
        const std::string& r = got[0];
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r.back(), '\n');
        std::vector<std::string> lines;
        std::istringstream in(r);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_EQ(lines.size(), i == 0 ? 11u : 12u);
        EXPECT_EQ(lines[0].rfind("S 0 ", 0), 0u);
        EXPECT_EQ(lines.back().substr(0, 1), i == 0 ? "Y" : "K");
    }
    line(sv[0], "X menu 1");
    std::vector<std::string> menu = records();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].rfind("O 1 ", 0), 0u);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST_F(Link, WithAOnAirTheReferenceFieldsDescribeSlotBWithoutItsTransport) {
    players.apps.add(kSpotify, "Spotify");
    B().chooseApp(kSpotify);
    // Slot B is at 20 s of 200 and playing. With side A on air, these numbers appear only in the
    // later reference fields; the leading position, length and playing flag read -1.00 0.00 0.
    B().lastPos = 20;
    B().dur = 200;
    B().polledAt = clock.now();
    B().appPlaying = true;
    test::PluginEnd p;
    line(p, "P 0 0 0");
    Lines l = p.lines();
    ASSERT_EQ(l.size(), 11u);
    EXPECT_EQ(l[0], "S 0 -1.00 0.00 0 0 0 -200.0 -200.0 -200.0 -200.0 20.00 200.00 0.00 0.00 0 0.00 0.00 0 0.00 0.00\tSpotify");
    EXPECT_EQ(l[1], "P 0 1");
    EXPECT_EQ(l[2], "V 0.000");
    EXPECT_EQ(l[3], "U -200.0 -200.0 -200.0");
    EXPECT_EQ(l[4], "Z -1 0 0 0\tPlay two sides\t");
    EXPECT_EQ(l[5], "G 1.0000");
    EXPECT_EQ(l[6], "W 41");
    EXPECT_EQ(l[7], "D\t");
    EXPECT_EQ(l[8], "M 0 0");
    EXPECT_EQ(l[9].rfind("Y 1 1 -200.0 -200.0 -200.0 -200.0 -200.0 -200 -200", 0), 0u);
    EXPECT_EQ(l[10].rfind("Y 2 0 ", 0), 0u);

    d->setSide(1);
    clock.set(clock.now() + 2);
    line(p, "P 0 0 0");
    l = p.lines();
    // The position is carried forward from the last poll while the application plays: 20 + 2 s
    // elapsed = 22.00, with no new read.
    EXPECT_EQ(l[0].rfind("S 1 22.00 200.00 1 ", 0), 0u);
}

TEST_F(Link, BlindHidesNamesAndTitlesButNotSideA) {
    giveApp(B(), kSpotify, "Spotify");
    giveFile(C(), 90, "/refs/Ref Two.wav");
    d->_blind = true;
    // Setting the counter to 10 makes the next answer carry K; 19 does the same for N.
    d->_titleTick = 10;
    test::PluginEnd p;
    line(p, "P 0 0 0");
    Lines l = p.lines();
    EXPECT_EQ(l[0].substr(l[0].find('\t')), "\t?");
    EXPECT_EQ(l.back(), "K\tYour DAW\t?\t?");
    d->_titleTick = 19;
    line(p, "P 0 0 0");
    EXPECT_EQ(p.lines().back(), "N\t\t\t");

    d->_blind = false;
    d->_titleTick = 10;
    line(p, "P 0 0 0");
    EXPECT_EQ(p.lines().back(), "K\tYour DAW\tSpotify\tRef Two.wav");
    d->_titleTick = 19;
    line(p, "P 0 0 0");
    // The title drops the file extension that the name in the K line keeps. Spotify's title is
    // empty, as none has been read.
    EXPECT_EQ(p.lines().back(), "N\t\t\tRef Two");
}

TEST_F(Link, TheSideLineTellsWhichSidePlaysAlsoBehindBlindTiles) {
    giveFile(B());
    giveFile(C());
    test::PluginEnd p;
    d->_blind = true;
    // Maps tile to side: tile 0 plays side 2, tile 1 side A, tile 2 side 1. The S line must name
    // the tile and the P line the real side, so pressing tile 0 gives S 0 but P 2.
    d->_map = {2, 0, 1};
    struct Step {
        int button;
        const char* s;  // the shown tile
        const char* pLine;
    } steps[] = {{0, "S 0 ", "P 2 0"}, {1, "S 1 ", "P 0 1"}, {2, "S 2 ", "P 1 0"}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.button);
        d->pressButton(st.button);
        line(p, "P 0 0 0");
        Lines l = p.lines();
        ASSERT_GE(l.size(), 2u);
        EXPECT_EQ(l[0].rfind(st.s, 0), 0u) << l[0];
        EXPECT_EQ(l[1], st.pLine);
    }
}

TEST_F(Link, SideAsGainFactorFollowsMatching) {
    test::PluginEnd p;
    d->_aGainDb = -6;
    line(p, "P 0 0 0");
    EXPECT_EQ(p.lines()[5], "G 1.0000");
    d->_matchOn = true;
    line(p, "P 0 0 0");
    // The factor is 10^(-6/20) = 0.5012. With matching off the same -6 dB is stored but the factor
    // stays 1.
    EXPECT_EQ(p.lines()[5], "G 0.5012");
}

TEST_F(Link, CommandLinesAreDecodedOrRunEmpty) {
    test::PluginEnd p;
    // Channel 9 is beyond the range and ends up as 4, the value the broken command below must
    // leave alone.
    line(p, "X chan 9");
    EXPECT_EQ(d->_chan, 4);
    line(p, "X chan \xC3");  // not UTF-8: an empty command, which does nothing
    EXPECT_EQ(d->_chan, 4);
    line(p, "X menu 1");
    Lines l = p.lines();
    // One line for three commands: the two chan commands sent no answer, or theirs would be here
    // too.
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], "O 1 -1\tAudio File (WAV, MP3, AIFF…)…");
}

TEST_F(Link, QuietModeFollowsARealPluginConnection) {
    int fd = test::connectLoopback(d->_srv.boundPort());
    ASSERT_GE(fd, 0);
    loop.advance(1.0);
    // An open connection that has sent nothing does not count as a plugin; the status lines below
    // do.
    EXPECT_FALSE(d->_quiet);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(::send(fd, "P 0 0 0\n", 8, MSG_NOSIGNAL), 8);
        loop.advance(0.033);
    }
    EXPECT_TRUE(d->_quiet);
    EXPECT_FALSE(shell.visible);
    loop.advance(15.0);  // silent for more than 4 s, and past the start grace
    EXPECT_FALSE(d->_quiet);
    EXPECT_TRUE(shell.visible);
    ::close(fd);
}

}  // namespace
}  // namespace qrvl
