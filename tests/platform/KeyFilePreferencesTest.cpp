/*
 * Checks a settings store by what reaches the disk: values set on one object are flushed, then
 * read through another object built on the same path. Entries that cannot serve as settings are
 * planted before the object is built; the tests then expect absent values, a log line, the old
 * entry kept under an added .unreadable suffix, and a flush that works. The tests share one
 * temporary home and one log, but each works in a folder of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "platform/Log.h"
#include "platform/linux/KeyFilePreferences.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

namespace fs = std::filesystem;

class Settings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new test::TempHome;
        // HOME must point at the temporary folder before the log starts, since the tests read the
        // log back through that home.
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
    }
    static void TearDownTestSuite() { delete home; }
    // The folder is named after the running test, so this works only inside a test:
    // current_test_info() is null outside one.
    fs::path file() const { return home->dir / "cfg" / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "settings.ini"; }
    static test::TempHome* home;
};
test::TempHome* Settings::home = nullptr;

TEST_F(Settings, ValuesSurviveAReloadAndMistypedReadsGiveTheirDefaults) {
    {
        KeyFilePreferences p(file());
        p.setString("ABundle", "org.mpris.vlc");
        p.setInt("SkipBuild", 42);
        // -2.75 is exact in binary, so the reload can be compared for plain equality.
        p.setDouble("BGain", -2.75);
        p.setString("BFile", "");
        // Separators, comment and group marks, quotes, a backslash and a line break: unescaped,
        // the newline alone would split the value into two lines of the file.
        p.setString("CTitle", "a=b; [c] \\ \"d\" ü\n2nd line");
        ASSERT_TRUE(p.flush());
    }
    KeyFilePreferences p(file());
    EXPECT_EQ(p.getString("ABundle"), "org.mpris.vlc");
    EXPECT_EQ(p.getInt("SkipBuild"), 42);
    EXPECT_EQ(p.getDouble("BGain"), -2.75);
    EXPECT_EQ(p.getString("BFile"), "");  // present and empty, not absent
    EXPECT_EQ(p.getString("CTitle"), "a=b; [c] \\ \"d\" ü\n2nd line");
    EXPECT_EQ(p.getString("CApp"), std::nullopt);
    // An integer read gives 0 for both a mistyped and a missing key; getDouble and getString tell
    // absence apart with nullopt.
    EXPECT_EQ(p.getInt("ABundle"), 0);     // not a number
    EXPECT_EQ(p.getInt("Missing"), 0);
    EXPECT_EQ(p.getDouble("ABundle"), std::nullopt);
    p.remove("ABundle");
    ASSERT_TRUE(p.flush());
    EXPECT_EQ(KeyFilePreferences(file()).getString("ABundle"), std::nullopt);
    // Written through a temporary file and a rename: nothing else is left.
    int entries = 0;
    for (auto& e : fs::directory_iterator(file().parent_path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
}

TEST_F(Settings, AnUnreadableFileIsKeptAsideAndLogged) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "this is not\x01 a key file \x1b[2J\r[\n\xff\xfe";
    {
        KeyFilePreferences p(file());
        EXPECT_EQ(p.getString("ABundle"), std::nullopt);
        p.setString("ABundle", "mpv");
        ASSERT_TRUE(p.flush());
    }
    EXPECT_TRUE(fs::exists(file().string() + ".unreadable"));
    EXPECT_EQ(KeyFilePreferences(file()).getString("ABundle"), "mpv");
    std::string log = home->log();
    EXPECT_NE(log.find("settings: " + file().string() + " could not be read"), std::string::npos);
    // The parser quotes the bad line: its bytes are written escaped.
    for (char ch : log) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << log;
    EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
}

TEST_F(Settings, OnlyARegularFileOfASaneSizeIsRead) {
    // A FIFO with no writer would block the open or the read for good, a
    // device would never end, a huge file would take the memory.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
        {"device", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
        {"folder", [](const fs::path& f) { fs::create_directory(f); }},
        {"huge", [](const fs::path& f) {
             std::ofstream out(f);
             // The content is a valid ABundle entry, so an absent value below shows that size
             // alone kept the file from being read.
             out << "[settings]\nABundle=vlc\n# " << std::string(2 << 20, 'x') << "\n";
         }},
    };
    for (const Case& c : cases) {
        fs::path f = file().parent_path() / c.name / "settings.ini";
        // Only the parent is made: mkfifo and create_symlink fail if the name is already taken.
        fs::create_directories(f.parent_path());
        c.make(f);
        {
            KeyFilePreferences p(f);
            EXPECT_EQ(p.getString("ABundle"), std::nullopt) << c.name;
            p.setString("ABundle", "mpv");
            EXPECT_TRUE(p.flush()) << c.name;
        }
        // This follows links, so it would fail if the link to /dev/zero were still in place.
        EXPECT_TRUE(fs::is_regular_file(f)) << c.name;
        EXPECT_EQ(KeyFilePreferences(f).getString("ABundle"), "mpv") << c.name;
        // symlink_status looks at the entry itself, which in the device case is the link and not
        // its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(f.string() + ".unreadable"))) << c.name;
        EXPECT_NE(home->log().find("settings: " + f.string() + " could not be read"), std::string::npos) << c.name;
    }
    // Just under the limit is still a settings file.
    fs::path f = file().parent_path() / "big" / "settings.ini";
    fs::create_directories(f.parent_path());
    // 1,048,536 filler bytes plus 26 around them make 1,048,562, which is 14 short of 1 MiB.
    std::ofstream(f) << "[settings]\nABundle=vlc\n# " << std::string((1 << 20) - 40, 'x') << "\n";
    EXPECT_EQ(KeyFilePreferences(f).getString("ABundle"), "vlc");
}

TEST_F(Settings, AnUnwritableLocationFailsTheFlushAndKeepsTheValues) {
    // A file where the settings folder should be: not even root can write.
    fs::create_directories(file().parent_path().parent_path());
    std::ofstream(file().parent_path()) << "in the way";
    KeyFilePreferences p(file());
    p.setInt("SkipBuild", 7);
    EXPECT_FALSE(p.flush());
    EXPECT_EQ(p.getInt("SkipBuild"), 7);
    EXPECT_NE(home->log().find("settings: cannot write " + file().string()), std::string::npos);
    fs::remove(file().parent_path());
    // The same object flushes again without a new set, so the failed flush must have left the
    // value pending; the folder does not exist at this point and has to be created too.
    EXPECT_TRUE(p.flush());
    EXPECT_EQ(KeyFilePreferences(file()).getInt("SkipBuild"), 7);
}

}  // namespace
}  // namespace qrvl
