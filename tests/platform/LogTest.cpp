/*
 * Exercises the log at three levels: turning a Unix time into a UTC stamp, escaping raw bytes, and
 * writing whole lines through several entry points. The file-based tests share one temporary home,
 * so they append to and delete the same log file, and a test that counts lines has to remove it
 * first. They write, then read the file back and compare its text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/Log.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

TEST(LogTime, FormatsUtcWithZoneOffset) {
    struct Case {
        long long t;
        const char* text;
    } cases[] = {
        {0, "1970-01-01 00:00:00 +0000"},
        {1769868309, "2026-01-31 14:05:09 +0000"},
        {951782400, "2000-02-29 00:00:00 +0000"},  // leap day of a century leap year
        {4107542399, "2100-02-28 23:59:59 +0000"},
        {1798761599, "2026-12-31 23:59:59 +0000"},
    };
    for (const Case& c : cases) {
        char buf[32];
        // The returned count bounds the string, so a wrong length fails as surely as wrong text.
        // Each stamp here is 25 characters, which fits the 32-byte buffer.
        int n = QRVLFormatTime(c.t, buf);
        EXPECT_EQ(std::string(buf, n), c.text) << c.t;
    }
}

// The log path is worked out once per process, so one home serves the file.
class LogFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home = new test::TempHome;
        // HOME is replaced before QRVLLogInit runs; the other way round, the path could settle in
        // the real home directory.
        setenv("HOME", home->dir.c_str(), 1);
        QRVLLogInit();
    }
    static void TearDownTestSuite() { delete home; }
    static test::TempHome* home;
};
test::TempHome* LogFile::home = nullptr;

TEST_F(LogFile, AppendsLifecycleAndEventLinesInTheirFormats) {
    ASSERT_EQ(QRVLLogPath(), (home->dir / "Library/Logs/Quorvel.log").string());
    QRVLQuitLog("started");
    RefMuteLog("link: unreadable line: hello");
    QRVLQuitLogFromSignal("asked to quit (SIGTERM)");
    std::string text = home->log();
    std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000");
    std::smatch m;
    std::regex lines(
        "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000) app: started\n"
        "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000) link: unreadable line: hello\n"
        "(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000) app: asked to quit \\(SIGTERM\\)\n$");
    EXPECT_TRUE(std::regex_search(text, m, lines)) << text;
}

TEST(LogEscape, ControlCharactersAndInvalidBytesAreWrittenEscaped) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain · “quoted” ⌘ 🎵", "plain · “quoted” ⌘ 🎵"},
        {"a\nfake 2026-01-01 00:00:00 +0000 app: quit", "a\\nfake 2026-01-01 00:00:00 +0000 app: quit"},
        {"P 1\r\t2", "P 1\\r\\t2"},
        {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},           // C1 CSI, well-formed as UTF-8
        {"bad \xff\xfe \xc3( \xed\xa0\x80", "bad \\xff\\xfe \\xc3( \\xed\\xa0\\x80"},
        {"cut \xe2\x8c", "cut \\xe2\\x8c"},         // a sequence cut short at the end
        {"C:\\path", "C:\\path"},                   // a backslash stays itself
    };
    // Lengths are passed explicitly, so a NUL inside the input is escaped, not taken as its end.
    // In the bad-bytes case \xc3 is escaped alone and the ( after it stays, while \xed\xa0\x80, an
    // encoded surrogate that UTF-8 forbids, becomes three separate escapes.
    for (const Case& c : cases) EXPECT_EQ(QRVLLogEscape(c.in.data(), c.in.size()), c.out) << c.in;
}

TEST_F(LogFile, EveryWriterEscapesWhatItIsGiven) {
    std::filesystem::remove(home->logPath());
    RefMuteLog("link: unreadable line: \x1b[31mred\r2026-01-01 00:00:00 +0000 app: forged\n\xff");
    QRVLQuitLog("quit\nforged");
    std::string text = home->log();
    EXPECT_NE(text.find(" link: unreadable line: \\x1b[31mred\\r2026-01-01 00:00:00 +0000 app: forged\\n\\xff\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(" app: quit\\nforged\n"), std::string::npos) << text;
    // One newline per call: those inside the messages became a backslash and an n, so neither
    // message could start a second line. The count relies on the file having been removed first.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(LogFile, UnwritableLogLosesTheLineAndNothingElse) {
    std::filesystem::remove(home->logPath());
    std::filesystem::create_directory(home->logPath());  // a folder where the file should be
    QRVLQuitLog("lost");
    RefMuteLog("lost too");
    EXPECT_TRUE(std::filesystem::is_directory(home->logPath()));
    // Once the folder is gone the next write creates the file again, so an earlier failure does
    // not switch logging off for good.
    std::filesystem::remove(home->logPath());
    QRVLQuitLog("back");
    EXPECT_NE(home->log().find("app: back\n"), std::string::npos);
    EXPECT_EQ(home->log().find("lost"), std::string::npos);
}

}  // namespace
}  // namespace qrvl
