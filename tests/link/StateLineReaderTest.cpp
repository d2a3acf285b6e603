/*
 * Formats state lines with the RefLine functions, or writes them by hand, and passes them to
 * StateLineReader::read, which updates a RefClient record and returns the line's kind letter, or
 * '\0' if it refuses the line. Most values land in the record, but A's gain and the DAW's on/off
 * flag stay in the reader. The tests pin three rules: a refused line changes nothing but the
 * reject count, a line cut at its length limit still yields what it carries, and some fields
 * depend on earlier lines or on what the view is doing, so the order of reads matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "link/StateLineReader.h"
#include "link/StateLines.h"

namespace qrvl {
namespace {

// Everything the reader may write, as one text, to see that a line changed
// nothing at all.
std::string fingerprint(const RefClient& c, const StateLineReader& r) {
    // The reader's accepted and rejected counts are left out on purpose, since a refused line has
    // to raise the second. The publishing time is included, so a refused line that only refreshed
    // the time would show up too. A field that the reader learns to write must be added here, or
    // the malformed-line test can't see it change.
    std::ostringstream o;
    o << c.lit << ' ' << c.refPos << ' ' << c.refLen << ' ' << c.refPlaying << ' ' << c.mono << ' ' << c.blind << ' '
      << c.refDb << ' ' << c.publishedAt;
    for (auto& b : c.refBand) o << ' ' << b;
    for (int i = 0; i < 2; ++i) o << ' ' << c.slotPos[i] << ' ' << c.slotLen[i];
    for (int i = 0; i < 3; ++i) o << ' ' << c.loopOn[i] << ' ' << c.loopA[i] << ' ' << c.loopB[i];
    o << ' ' << c.refLevel << ' ' << c.syncLead << ' ' << c.matchOn << ' ' << c.autoOn << ' ' << c.capBlocked << ' '
      << c.appBuild << ' ' << c.chan << ' ' << c.band << ' ' << c.anaRef << ' ' << r.aGain() << ' ' << c.airSide << ' ' << r.dawOn();
    for (auto& l : c.lufs) o << ' ' << l;
    o << ' ' << c.abxOn << ' ' << c.abxFirst << ' ' << c.abxSecond << ' ' << c.abxTrials << ' ' << c.abxDone << ' '
      << c.abxRight;
    for (const auto& a : c.ana) {
        RefClient::AnaValues v = a.load();
        o << ' ' << v.valid;
        for (float x : v.value) o << ' ' << x;
        for (float x : v.band) o << ' ' << x;
    }
    // Names, texts and menu fields are read under the record's lock, held until the text is
    // complete, so they belong to one moment. They are read as members and not through accessors
    // while the lock is held.
    std::lock_guard<std::mutex> g(c.lock);
    o << '|' << c.refDisplay << '|' << c.matchText << '|' << c.flashText << '|' << c.diagText;
    for (int i = 0; i < 3; ++i) o << '|' << c.slotName[i] << '|' << c.slotTitle[i];
    o << '|' << c.menuSlot << ' ' << c.menuSel << ' ' << c.menuSeq;
    for (const auto& m : c.menuItems) o << '|' << m;
    return o.str();
}

// Gives each band its own level, one lower per index, so a band stored in the wrong place shows:
// with base -20, band 0 is -20 and band 63 is -83.
RefClient::AnaValues analysis(float base) {
    RefClient::AnaValues a;
    a.value = {base, base + 1, -1.5f, 12.0f, 5.5f};
    for (int i = 0; i < RefClient::kBands; ++i) a.band[i] = base - i;
    a.valid = true;
    return a;
}

// One formatted line with the kind letter that read must return. The check receives the reader as
// well as the record, because aGain and dawOn can't be seen in the record.
struct Case {
    const char* what;
    std::string line;
    char kind;
    std::function<void(const RefClient&, const StateLineReader&)> check;
};

TEST(StateLineReader, EveryLineTheProgramFormatsLandsInItsFields) {
    // The numbers are chosen to survive the trip through text unchanged, and differ between
    // neighbouring fields so that a swap is noticed. The G row further down shows the rounding
    // instead: 0.501187 goes out and 0.5012 comes back.
    SValues s;
    s.lit = 2;
    s.refPos = 61.25;
    s.refLen = 200;
    s.refPlaying = 1;
    s.mono = 1;
    s.blind = 0;
    s.refDb = -14.5;
    s.refBand = {-20, -18.5, -30};
    s.slotPos = {12.5, 61.25};
    s.slotLen = {180, 200};
    s.loopOn = {1, 0};
    s.loopA = {30, 4};
    s.loopB = {40, 8};
    s.display = "Reference Mix.wav";

    const std::vector<Case> cases = {
        {"S", RefLineS(s), 'S',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_EQ(c.lit, 2);
             // The line has no field for the side on air; outside a blind test the lit side is
             // taken for it.
             EXPECT_EQ(c.airSide, 2);
             EXPECT_DOUBLE_EQ(c.refPos, 61.25);
             EXPECT_DOUBLE_EQ(c.refLen, 200);
             EXPECT_TRUE(c.refPlaying);
             EXPECT_TRUE(c.mono);
             EXPECT_FALSE(c.blind);
             EXPECT_DOUBLE_EQ(c.refDb, -14.5);
             EXPECT_DOUBLE_EQ(c.refBand[1], -18.5);
             EXPECT_DOUBLE_EQ(c.refBand[2], -30);
             EXPECT_DOUBLE_EQ(c.slotPos[0], 12.5);
             EXPECT_DOUBLE_EQ(c.slotLen[0], 180);
             EXPECT_DOUBLE_EQ(c.slotPos[1], 61.25);
             EXPECT_DOUBLE_EQ(c.slotLen[1], 200);
             EXPECT_TRUE(c.loopOn[0]);
             EXPECT_DOUBLE_EQ(c.loopA[0], 30);
             EXPECT_DOUBLE_EQ(c.loopB[0], 40);
             EXPECT_FALSE(c.loopOn[1]);
             EXPECT_DOUBLE_EQ(c.loopA[1], 4);
             EXPECT_DOUBLE_EQ(c.loopB[1], 8);
             EXPECT_FALSE(c.loopOn[2]);  // A's loop is not on the line
             EXPECT_EQ(c.get(&RefClient::refDisplay), "Reference Mix.wav");
         }},
        {"P in a blind test: C plays, the DAW is silent", RefLineP(2, 0), 'P',
         [](const RefClient& c, const StateLineReader& r) {
             // The two numbers go to different places: the side to the record, the DAW flag to the
             // reader. They are independent, as here, where side 2 is on air and the DAW is off.
             EXPECT_EQ(c.airSide, 2);
             EXPECT_EQ(r.dawOn(), 0);
         }},
        {"P while the side is hidden from the view", RefLineP(-1, 1), 'P',
         [](const RefClient& c, const StateLineReader& r) {
             // Here -1 is a valid side meaning that it is not told, and the DAW flag is still
             // taken from the same line.
             EXPECT_EQ(c.airSide, -1);
             EXPECT_EQ(r.dawOn(), 1);
         }},
        {"V", RefLineV(0.708), 'V',
         [](const RefClient& c, const StateLineReader&) { EXPECT_FLOAT_EQ(c.refLevel, 0.708f); }},
        {"U", RefLineU({-14, -200, -9.5}), 'U',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_DOUBLE_EQ(c.lufs[0], -14);
             EXPECT_DOUBLE_EQ(c.lufs[1], -200);
             EXPECT_DOUBLE_EQ(c.lufs[2], -9.5);
         }},
        {"Z", RefLineZ(1, 1, 0, 3, "Matched · B loudest", "Loop on"), 'Z',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_EQ(c.syncLead, 1);
             EXPECT_TRUE(c.matchOn);
             EXPECT_FALSE(c.autoOn);
             EXPECT_EQ(c.capBlocked, 3);
             EXPECT_EQ(c.get(&RefClient::matchText), "Matched · B loudest");
             EXPECT_EQ(c.get(&RefClient::flashText), "Loop on");
         }},
        {"G", RefLineG(0.501187), 'G',
         [](const RefClient&, const StateLineReader& r) { EXPECT_DOUBLE_EQ(r.aGain(), 0.5012); }},
        {"W", RefLineW(41), 'W', [](const RefClient& c, const StateLineReader&) { EXPECT_EQ(c.appBuild, 41); }},
        {"D", RefLineD("tap 0: mpv (pid 42) ok"), 'D',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_EQ(c.get(&RefClient::diagText), "tap 0: mpv (pid 42) ok");
         }},
        {"M", RefLineM(4, 3), 'M',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_EQ(c.chan, 4);
             EXPECT_EQ(c.band, 3);
         }},
        {"Y of C, not the reference", RefLineY(2, 0, analysis(-20)), 'Y',
         [](const RefClient& c, const StateLineReader&) {
             // An analysis is stored one place above its side number: side 2 goes to ana[3] and
             // side 1 to ana[2]. ana[1] holds the reference and is filled only when the line's
             // second number is 1, which is why it is still invalid below.
             RefClient::AnaValues a = c.ana[3].load();
             EXPECT_TRUE(a.valid);
             EXPECT_FLOAT_EQ(a.value[0], -20);
             EXPECT_FLOAT_EQ(a.value[4], 5.5f);
             EXPECT_FLOAT_EQ(a.band[0], -20);
             EXPECT_FLOAT_EQ(a.band[63], -83);
             EXPECT_EQ(c.anaRef, -1);
             EXPECT_FALSE(c.ana[1].load().valid);
         }},
        {"Y of B, the reference", RefLineY(1, 1, analysis(-14)), 'Y',
         [](const RefClient& c, const StateLineReader&) {
             EXPECT_FLOAT_EQ(c.ana[2].load().value[0], -14);
             // The reference flag makes the same values land twice, in B's own place and in
             // ana[1], and anaRef records which side they came from. Band 10 is -14 - 10 = -24.
             EXPECT_FLOAT_EQ(c.ana[1].load().band[10], -24);
             EXPECT_EQ(c.anaRef, 1);
         }},
        {"Y of a side without a measurement", RefLineY(1, 0, RefClient::AnaValues {}), 'Y',
         [](const RefClient& c, const StateLineReader&) {
             // An unmeasured side must come back invalid, with its bands at -200, so that the view
             // doesn't draw zeros as real levels.
             EXPECT_FALSE(c.ana[2].load().valid);
             EXPECT_FLOAT_EQ(c.ana[2].load().band[5], -200);
         }},
        {"K", RefLineK("Your DAW", "Spotify", "Reference Mix.wav"), 'K',
         [](const RefClient& c, const StateLineReader&) {
             // The texts come with the DAW first, then B and C, while the slots are numbered B 0,
             // C 1 and DAW 2. The first text therefore belongs to slot 2.
             EXPECT_EQ(c.slotNameAt(2), "Your DAW");
             EXPECT_EQ(c.slotNameAt(0), "Spotify");
             EXPECT_EQ(c.slotNameAt(1), "Reference Mix.wav");
         }},
        {"N", RefLineN("", "Song Two", "Reference Mix"), 'N',
         [](const RefClient& c, const StateLineReader&) {
             // An empty title keeps its place between the tabs; if it were skipped, "Song Two"
             // would slide into the DAW's slot.
             EXPECT_EQ(c.slotTitleAt(2), "");
             EXPECT_EQ(c.slotTitleAt(0), "Song Two");
             EXPECT_EQ(c.slotTitleAt(1), "Reference Mix");
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new record and reader for each row: several checks rely on untouched defaults, such as
        // anaRef being -1, and the accepted count must be exactly 1.
        RefClient c;
        StateLineReader r;
        EXPECT_EQ(r.read(k.line, c, 123.5), k.kind) << k.line;
        EXPECT_DOUBLE_EQ(c.publishedAt, 123.5);
        EXPECT_EQ(c.linkUp, -1);  // the plugin's record never says it is the program's
        k.check(c, r);
        EXPECT_EQ(r.accepted(), 1);
        EXPECT_EQ(r.rejected(), 0);
    }
}

TEST(StateLineReader, TabsSeparateTheTextsAndEmptyTextsStayEmpty) {
    RefClient c;
    StateLineReader r;
    // Old texts are put in first, so that an empty text on the line can be seen to overwrite them
    // rather than mean "no change".
    c.set(&RefClient::flashText, "old message");
    c.setSlotName(0, "old");
    ASSERT_EQ(r.read("Z -1 0 0 0\t\tChoose a source for B first (under its tile).", c, 1), 'Z');
    EXPECT_EQ(c.get(&RefClient::matchText), "");
    EXPECT_EQ(c.get(&RefClient::flashText), "Choose a source for B first (under its tile).");
    ASSERT_EQ(r.read("Z -1 0 0 0\t\t", c, 1), 'Z');
    EXPECT_EQ(c.get(&RefClient::flashText), "");  // the message is over

    // Two tabs after the DAW's name give two empty names, which clears "old" from slot 0.
    ASSERT_EQ(r.read("K\tYour DAW\t\t", c, 1), 'K');
    EXPECT_EQ(c.slotNameAt(0), "");
    EXPECT_EQ(c.slotNameAt(1), "");
    ASSERT_EQ(r.read("K\tYour DAW\t?\t?", c, 1), 'K');  // blind
    EXPECT_EQ(c.slotNameAt(0), "?");

    // Names with spaces and an S text after a display name with spaces.
    ASSERT_EQ(r.read("N\tMy Mix  v2\tA Song · Live\t", c, 1), 'N');
    // Only tabs divide the texts, so the double space inside the name is kept as it is.
    EXPECT_EQ(c.slotTitleAt(2), "My Mix  v2");
    EXPECT_EQ(c.slotTitleAt(0), "A Song · Live");
    ASSERT_EQ(r.read("S 0 -1.00 0.00 0 0 0 -200.0 -200.0 -200.0 -200.0 0.00 0.00 0.00 0.00 0 0.00 0.00 0 0.00 0.00\t",
                     c, 1),
              'S');
    EXPECT_EQ(c.get(&RefClient::refDisplay), "");

    // The diagnostic text is everything after "D\t", tabs and all.
    ASSERT_EQ(r.read("D\tcapture\tfine", c, 1), 'D');
    EXPECT_EQ(c.get(&RefClient::diagText), "capture\tfine");
}

// During the blind test the lit side is only the shown tile: it says
// nothing about the side on air.
TEST(StateLineReader, TheBlindTestsShownTileIsNotTheSideOnAir) {
    RefClient c;
    StateLineReader r;
    SValues s;
    s.lit = 2;
    ASSERT_EQ(r.read(RefLineS(s), c, 1), 'S');
    ASSERT_EQ(c.airSide, 2);
    s.lit = 0;
    s.blind = 1;
    // The first line, not blind, set airSide to 2. This one moves lit to 0 with the blind flag
    // set, so airSide must stay at 2; during the test it can change through a P line instead.
    ASSERT_EQ(r.read(RefLineS(s), c, 1), 'S');
    EXPECT_EQ(c.lit, 0);
    EXPECT_EQ(c.airSide, 2);
}

TEST(StateLineReader, CutLinesKeepWhatTheyCarry) {
    RefClient c;
    StateLineReader r;

    // A display name of 700 bytes: the S line arrives cut to 599 bytes.
    SValues s;
    s.lit = 1;
    s.display = std::string(700, 'x');
    std::string sLine = RefLineS(s);
    ASSERT_EQ(sLine.size(), kMaxS);
    ASSERT_EQ(r.read(sLine, c, 1), 'S');
    // The expected name is whatever follows the tab in the cut line, so it is shorter than the 700
    // bytes put in. The numbers come before the text and are therefore not touched by the cut.
    EXPECT_EQ(c.get(&RefClient::refDisplay), sLine.substr(sLine.find('\t') + 1));
    EXPECT_EQ(c.lit, 1);

    // The cut falls inside "é" (two bytes): the broken half is dropped.
    std::string name(kMaxK - 4, 'n');
    std::string kLine = RefLineK("", name + "é", "C");  // "K\t\t", the name, the first byte of é
    // The sum is exact: one byte for K, two tabs, kMaxK - 4 letters and the first byte of é make
    // kMaxK. A different prefix or limit would move the cut away from the middle of the character.
    ASSERT_EQ(kLine.size(), kMaxK);
    ASSERT_EQ(r.read(kLine, c, 1), 'K');
    EXPECT_EQ(c.slotNameAt(0), name);
    EXPECT_EQ(c.slotNameAt(1), "");  // C's name was cut away
    EXPECT_EQ(c.slotNameAt(2), "");

    // Three-byte characters cut after one and after two bytes.
    EXPECT_EQ(RefDropBrokenTail("ab\xE2\x80"), "ab");
    EXPECT_EQ(RefDropBrokenTail("ab\xE2"), "ab");
    EXPECT_EQ(RefDropBrokenTail("ab\xE2\x80\xA6"), "ab\xE2\x80\xA6");
    EXPECT_EQ(RefDropBrokenTail("ab\xF0\x9F\x8E"), "ab");
    EXPECT_EQ(RefDropBrokenTail(""), "");

    // A Z line cut before its flash message.
    ASSERT_EQ(r.read("Z 0 1 0 0\tMatched", c, 1), 'Z');
    EXPECT_EQ(c.get(&RefClient::matchText), "Matched");
    // One text is enough for a Z line, and the missing second one reads as empty. With no tab at
    // all the line is refused, as the malformed rows show.
    EXPECT_EQ(c.get(&RefClient::flashText), "");

    // An analysis line with only ten bands: the rest read as no level.
    ASSERT_EQ(r.read("Y 2 0 -14.0 -13.0 -1.0 12.0 5.0 -30 -31 -32 -33 -34 -35 -36 -37 -38 -39", c, 1), 'Y');
    // The five summary values are required, but the band list may end early. Ten bands came, so
    // index 9 holds the last of them and index 10 falls back to -200; the analysis still counts as
    // valid.
    RefClient::AnaValues a = c.ana[3].load();
    EXPECT_FLOAT_EQ(a.band[9], -39);
    EXPECT_FLOAT_EQ(a.band[10], -200);
    EXPECT_TRUE(a.valid);

    // A menu cut inside its last item keeps the part that came.
    ASSERT_EQ(r.read("O 2 0\tSpotify\tAudio Fi", c, 1), 'O');
    EXPECT_EQ(c.menu().items, (std::vector<std::string> {"Spotify", "Audio Fi"}));
}

TEST(StateLineReader, MalformedLinesLeaveTheRecordAlone) {
    // The rows below splice this line by position: offset 3 follows the side, offset 8 follows the
    // first decimal number, and offset 10 lies inside the second, so "S 1 1.00 x" with the rest
    // appended reads "x.00" there. Changing the width of the leading numbers breaks those rows.
    const std::string goodS =
        "S 1 1.00 2.00 1 0 0 -14.0 -20.0 -18.0 -30.0 1.00 2.00 -1.00 0.00 0 0.00 0.00 0 0.00 0.00\tName";
    const std::vector<std::string> bad = {
        "",
        "S",
        "S 1 1.00 2.00",                                    // too few numbers
        goodS.substr(0, goodS.find('\t')),                  // no text
        "S 3" + goodS.substr(3),                            // no such side
        "S 1.5" + goodS.substr(3),                          // the side is an integer
        "S 1 1.00 x" + goodS.substr(10),                    // not a number
        "S 1 nan" + goodS.substr(8),                        // not a value to show
        "SS" + goodS.substr(1),                             // unknown kind
        "s" + goodS.substr(1),
        "V",
        "V abc",
        "V 0.5\t",
        "U -14.0 -13.0",
        "Z 5 0 0 0\t\t",                                    // no such sync leader
        "Z -1 0 0\t\t",
        "Z -1 0 0 0",                                       // no texts at all
        "G -1.0000",                                        // a gain factor is never negative
        "G",
        "W 4x1",
        "D",
        "D x\t",
        "M 5 0",
        "M 0 4",
        "M 1",
        "Y 0 1 -14.0 -13.0 -1.0 12.0 5.0",                  // A's analysis is the plugin's own
        "Y 3 0 -14.0 -13.0 -1.0 12.0 5.0",
        "Y 1 0 -14.0 -13.0 -1.0 12.0",                      // a summary value missing
        "Y 1 0 -14.0 -13.0 -1.0 12.0 5.0 -30 x -40",        // a broken band
        "K",
        "K Your DAW",
        "N",
        "O 3 0\tSpotify",
        "O 1 -2\tSpotify",
        "O 1",
        "A 1 1 16 0 0",                                     // an ABX session needs two sides
        "A 0 3 16 0 0",
        "A 1 2 0 0 0",                                      // and at least one trial
        "A 1 2 4 5 0",                                      // more answered than trials
        "A 1 2 4 2 3",                                      // more right than answered
        "A 1 2 4 0",
        "A 1 2 4 0 0\tx",
        "P 0 0 0",                                          // the plugin's own kind
        "P 3 1",                                            // no such side
        "P 0 2",                                            // the DAW is on or off
        "P 1",
        "P 1 0\t",
        "Q 1 2 3",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        RefClient c;
        StateLineReader r;
        // The record is filled with real values first. Against an empty one, a refused line that
        // reset fields to their defaults would go unnoticed.
        ASSERT_EQ(r.read(goodS, c, 5), 'S');
        ASSERT_EQ(r.read("K\tYour DAW\tB\tC", c, 5), 'K');
        ASSERT_EQ(r.read("O 1 0\tSpotify", c, 5), 'O');
        const std::string before = fingerprint(c, r);
        // The time passed is 99 while the record carries 5, so the fingerprint also proves that a
        // refused line does not make the record look fresh. This means a reader has to validate
        // the whole line before it stores the first field.
        EXPECT_EQ(r.read(line, c, 99), '\0');
        EXPECT_EQ(fingerprint(c, r), before);
        EXPECT_EQ(r.rejected(), 1);
    }
}

TEST(StateLineReader, TheMenuLineFillsTheMenuFieldsAndEachCountsAsANewMenu) {
    RefClient c;
    StateLineReader r;
    const std::string line = RefLineO(1, 2, {"Spotify", "mpv  ·  not open", "Audio File (WAV, MP3, AIFF…)…"});
    // A menu line counts up seq just as setMenu does, so the view can treat menus from the link
    // like its own.
    ASSERT_EQ(r.read(line, c, 1), 'O');
    RefClient::Menu m = c.menu();
    EXPECT_EQ(m.slot, 1);
    EXPECT_EQ(m.sel, 2);
    EXPECT_EQ(m.seq, 1);
    EXPECT_EQ(m.items, (std::vector<std::string> {"Spotify", "mpv  ·  not open", "Audio File (WAV, MP3, AIFF…)…"}));
    // The same menu again is still a new publication.
    ASSERT_EQ(r.read(line, c, 1), 'O');
    EXPECT_EQ(c.menu().seq, 2);
    // A menu with nothing selected and no items.
    ASSERT_EQ(r.read("O 0 -1", c, 1), 'O');
    // Without a tab there are no items, and that is accepted for a menu line. A selection of -1
    // means none, whereas -2 is refused among the malformed rows.
    m = c.menu();
    EXPECT_EQ(m.slot, 0);
    EXPECT_EQ(m.sel, -1);
    EXPECT_TRUE(m.items.empty());
}

TEST(StateLineReader, TheLoopFieldsStayWithTheViewWhileItDragsALoop) {
    RefClient c;
    StateLineReader r;
    // While this flag is set the view owns the loop fields, and a line from the program must not
    // pull the handles back under the pointer.
    c.loopEditing.store(true);
    c.loopOn[0].store(true);
    c.loopA[0].store(10);
    c.loopB[0].store(12);
    SValues s;
    s.lit = 1;
    s.loopOn = {0, 1};
    s.loopA = {50, 3};
    s.loopB = {60, 4};
    ASSERT_EQ(r.read(RefLineS(s), c, 1), 'S');
    EXPECT_EQ(c.lit, 1);
    EXPECT_TRUE(c.loopOn[0]);
    EXPECT_DOUBLE_EQ(c.loopA[0], 10);
    // Slot 1 is held back too, though the line switches its loop on and slot 0 is the one with
    // values from the view: the flag covers both slots. The rest of the line, such as lit, is
    // applied as usual.
    EXPECT_FALSE(c.loopOn[1]);
    c.loopEditing.store(false);
    // The skipped values were not kept for later; reading the line again after the drag is what
    // brings them in.
    ASSERT_EQ(r.read(RefLineS(s), c, 1), 'S');
    EXPECT_FALSE(c.loopOn[0]);
    EXPECT_DOUBLE_EQ(c.loopA[0], 50);
    EXPECT_TRUE(c.loopOn[1]);
    EXPECT_DOUBLE_EQ(c.loopB[1], 4);
}

}  // namespace
}  // namespace qrvl

namespace qrvl {
namespace {

TEST(StateLineReader, AnAbxSessionLastsWhileTheAnswersCarryItsLine) {
    const std::string s = RefLineS(SValues());
    RefClient c;
    StateLineReader r;
    ASSERT_EQ(r.read(s, c, 1), 'S');
    EXPECT_FALSE(c.abxOn.load());
    // The numbers are the two sides, the trials planned, those answered and those right, so 7 of
    // 20 are answered and 5 of them are right.
    ASSERT_EQ(r.read(RefLineA(2, 0, 20, 7, 5), c, 1), 'A');
    EXPECT_TRUE(c.abxOn.load());
    EXPECT_EQ(c.abxFirst.load(), 2);
    EXPECT_EQ(c.abxSecond.load(), 0);
    EXPECT_EQ(c.abxTrials.load(), 20);
    EXPECT_EQ(c.abxDone.load(), 7);
    EXPECT_EQ(c.abxRight.load(), 5);
    // The next answer starts with S and carries A again: no gap in between.
    ASSERT_EQ(r.read(s, c, 2), 'S');
    EXPECT_TRUE(c.abxOn.load());
    ASSERT_EQ(r.read(RefLineA(2, 0, 20, 8, 6), c, 2), 'A');
    // An answer without it ended the session, seen at the following S.
    ASSERT_EQ(r.read(s, c, 3), 'S');
    EXPECT_TRUE(c.abxOn.load());
    // Two S lines in a row with no A between them end the session. It therefore goes off one
    // answer late: the S at time 3 still follows the A of time 2, and only the S at time 4 finds
    // none.
    ASSERT_EQ(r.read(s, c, 4), 'S');
    EXPECT_FALSE(c.abxOn.load());
}

}  // namespace
}  // namespace qrvl
