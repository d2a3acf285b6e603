/*
 * Checks the loudness note from its wording to the file on disk. text() turns held levels, names
 * and gains into the note under a stamp, stamp() makes that from a time, and write() puts a note
 * into a folder under a name built from the stamp. The stamp goes down to the minute, so two notes
 * within one minute share a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TempHome.h"
#include "tools/LevelNote.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;

TEST(LevelNote, NothingMeasuredHasNoComparison) {
    LevelNote n;
    n.names = {"Your mix (DAW)", "Spotify — Song", "mix.wav"};
    EXPECT_EQ(n.text("2026-01-31 14.05"),
              "Quorvel level note  ·  2026-01-31 14.05\n\n"
              "A   not measured yet   Your mix (DAW)\n"
              "B   not measured yet   Spotify — Song\n"
              "C   not measured yet   mix.wav\n"
              "\n"
              "\n(Short-term loudness, from the last time each side played.)\n");
}

TEST(LevelNote, ComparesTheMixWithEachMeasuredReferenceAndShowsMatchGains) {
    LevelNote n;
    // The differences come from the held levels: -11.94 - (-14.26) = 2.32, shown as 2.3. Equal
    // levels read as 0.0 louder.
    n.held = {-11.94, -11.94, -14.26};
    n.names = {"mpv", "Spotify", "file"};
    n.matchOn = true;
    n.gainB = 0.0;
    n.gainC = -2.34;
    EXPECT_EQ(n.text("s"),
              "Quorvel level note  ·  s\n\n"
              "A   -11.9 LUFS   mpv\n"
              "B   -11.9 LUFS   Spotify\n"
              "C   -14.3 LUFS   file\n"
              "\n"
              "Your mix is 0.0 LU louder than reference B.\n"
              "Your mix is 2.3 LU louder than reference C.\n"
              "\nMatch Level is on: B +0.0 dB, C -2.3 dB.\n"
              "\n(Short-term loudness, from the last time each side played.)\n");
    // The mix is now the softer one, by 3.5. At -150 C counts as not measured, so it keeps its row
    // but gets no comparison.
    n.held = {-16.0, -12.5, -150.0};
    n.matchOn = false;
    std::string t = n.text("s");
    EXPECT_NE(t.find("Your mix is 3.5 LU quieter than reference B.\n"), std::string::npos);
    EXPECT_EQ(t.find("reference C"), std::string::npos);
    EXPECT_NE(t.find("C   not measured yet   file\n"), std::string::npos);
}

TEST(LevelNote, StampIsLocalTimeInMinutes) {
    // Stamps are in local time, so the zone is pinned; tzset() makes the C library take up the new
    // TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    // This time is 14:05:09 UTC; the seconds are dropped, not rounded.
    EXPECT_EQ(LevelNote::stamp(1769868309), "2026-01-31 14.05");
}

TEST(LevelNote, WritesIntoANewFolderAndReplacesTheSameMinute) {
    test::TempHome home;
    // Neither level of this path exists in a fresh home, so write() has to make both.
    std::string folder = (home.dir / "Documents/Quorvel Notes").string();
    std::string p1 = LevelNote::write(folder, "2026-01-31 14.05", "first");
    ASSERT_EQ(p1, folder + "/Quorvel 2026-01-31 14.05.txt");
    std::string p2 = LevelNote::write(folder, "2026-01-31 14.05", "second");
    EXPECT_EQ(p2, p1);
    std::ifstream in(p1);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "second");
    int files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    // One file shows that the second write replaced the first and left no extra file beside it.
    EXPECT_EQ(files, 1);
    // A file where the folder should be: the write fails and says so.
    std::ofstream(home.dir / "blocked") << "x";
    // A failed write is reported as an empty path.
    EXPECT_EQ(LevelNote::write((home.dir / "blocked").string(), "s", "t"), "");
}

}  // namespace
}  // namespace qrvl
