/*
 * Appends time-stamped lines to one log file, whose path init works out once from the home
 * directory. Ordinary writers make sure that has happened, escape their text and pass it to
 * writeLine. The signal path skips both steps, because they may lock or allocate, so it logs
 * nothing unless the path was prepared earlier.
 */
#include "platform/Log.h"

#include "platform/Utf8.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qrvl {
namespace {

// The path lives in a fixed buffer so that the signal handler reads it
// without touching the heap.
char gLogPath[4096];
std::string gLogPathString;
std::once_flag gInitOnce;

void makeDirs(const std::string& dir) {
    // Starts at 1 so that the leading slash gives no empty part: "/home/u/Library" makes "/home",
    // "/home/u" and then the whole path.
    for (std::size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            ::mkdir(part.c_str(), 0755);  // EEXIST and the like: the open decides
        }
    }
}

void init() {
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else {
        struct passwd pw {};
        struct passwd* result = nullptr;
        char buf[4096];
        // The entry's strings lie in buf, so the directory is copied into home before buf goes
        // away.
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_dir)
            home = result->pw_dir;
    }
    if (home.empty()) return;  // nowhere to log: every line is dropped
    std::string dir = home + "/Library/Logs";
    makeDirs(dir);
    gLogPathString = dir + "/Quorvel.log";
    // A path too long for the buffer leaves gLogPath empty, and writeLine then drops every line,
    // though QRVLLogPath still returns the path.
    if (gLogPathString.size() < sizeof gLogPath)
        std::memcpy(gLogPath, gLogPathString.c_str(), gLogPathString.size() + 1);
}

void ensureInit() { std::call_once(gInitOnce, init); }

// One line, one writev: stamp, infix, message, newline.
void writeLine(const char* infix, const char* message, std::size_t messageLen) {
    if (gLogPath[0] == 0) return;
    int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    char stamp[32];
    int stampLen = QRVLFormatTime(static_cast<long long>(ts.tv_sec), stamp);
    char nl = '\n';
    struct iovec parts[4] = {
        {stamp, static_cast<std::size_t>(stampLen)},
        {const_cast<char*>(infix), std::strlen(infix)},
        {const_cast<char*>(message), messageLen},
        {&nl, 1},
    };
    ssize_t ignored = ::writev(fd, parts, 4);
    (void)ignored;
    ::close(fd);
}

}  // namespace

int QRVLFormatTime(long long t, char* out) {
    long long days = t / 86400;
    long long secs = t % 86400;
    // Division rounds toward zero, so a time before 1970 borrows a day: t = -1 gives day -1 and
    // second 86399, which is 23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    long long z = days + 719468;
    // An era is 400 years, 146097 days, counted from 1 March so that the leap day ends its year.
    // For t = 0, z = 719468 gives era 4, doe 135080, yoe 369 and doy 306, hence 1 January; the
    // step for months 1 and 2 then turns 1969 into 1970.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) y += 1;
    int hh = static_cast<int>(secs / 3600), mm = static_cast<int>(secs / 60 % 60), ss = static_cast<int>(secs % 60);

    // Hand-rolled digits: snprintf is not async-signal-safe.
    auto put = [&](int& i, long long v, int width) {
        // Fills from the right, padding with zeros; digits beyond the width are lost, so year
        // 12345 would show as 2345.
        for (int k = width - 1; k >= 0; --k) {
            out[i + k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        i += width;
    };
    int i = 0;
    put(i, y < 0 ? 0 : y, 4);
    out[i++] = '-';
    put(i, m, 2);
    out[i++] = '-';
    put(i, d, 2);
    out[i++] = ' ';
    put(i, hh, 2);
    out[i++] = ':';
    put(i, mm, 2);
    out[i++] = ':';
    put(i, ss, 2);
    std::memcpy(out + i, " +0000", 6);
    i += 6;
    out[i] = 0;
    return i;
}

std::string QRVLLogEscape(const char* text, std::size_t len) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    std::string out;
    out.reserve(len);
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < len;) {
        unsigned cp = 0;
        std::size_t n = Utf8SequenceAt(s + i, len - i, cp);
        // Bad bytes are escaped one at a time and decoding resumes at the next one: C3 followed by
        // 'A' comes out as "\xc3A". Backslashes already in the text stay as they are, so the
        // original can't always be told from the result.
        if (n == 0 || cp < 0x20 || cp == 0x7f) {
            unsigned char b = s[i];
            if (b == '\n') out += "\\n";
            else if (b == '\r') out += "\\r";
            else if (b == '\t') out += "\\t";
            else out += {'\\', 'x', hex[b >> 4], hex[b & 15]};
            ++i;
        } else if (cp >= 0x80 && cp <= 0x9f) {  // C1 controls: terminals read U+009B as CSI
            out += {'\\', 'u', '0', '0', hex[cp >> 4], hex[cp & 15]};
            i += n;
        } else {
            out.append(text + i, n);
            i += n;
        }
    }
    return out;
}

void QRVLLogInit() { ensureInit(); }

const std::string& QRVLLogPath() {
    ensureInit();
    return gLogPathString;
}

void QRVLQuitLog(const char* message) {
    ensureInit();
    std::string text = QRVLLogEscape(message, std::strlen(message));
    writeLine(" app: ", text.data(), text.size());
}

void RefMuteLog(const std::string& text) {
    ensureInit();
    std::string escaped = QRVLLogEscape(text.data(), text.size());
    writeLine(" ", escaped.data(), escaped.size());
}

// The message goes out unescaped, since escaping allocates; it has to be plain one-line text.
void QRVLQuitLogFromSignal(const char* message) {
    // No ensureInit here: call_once may lock. main prepares the path first.
    writeLine(" app: ", message, std::strlen(message));
}

}  // namespace qrvl
