#include <gtest/gtest.h>

#include <filesystem>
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
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
    }
    static void TearDownTestSuite() { delete home; }
    fs::path file() const { return home->dir / "cfg" / ::testing::UnitTest::GetInstance()->current_test_info()->name() / "settings.ini"; }
    static test::TempHome* home;
};
test::TempHome* Settings::home = nullptr;

TEST_F(Settings, ValuesSurviveAReloadAndMistypedReadsGiveTheirDefaults) {
    {
        KeyFilePreferences p(file());
        p.setString("ABundle", "org.mpris.vlc");
        p.setInt("SkipBuild", 42);
        p.setDouble("BGain", -2.75);
        p.setString("BFile", "");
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
    EXPECT_TRUE(p.flush());
    EXPECT_EQ(KeyFilePreferences(file()).getInt("SkipBuild"), 7);
}

}  // namespace
}  // namespace qrvl
