/*
 * Builds the text of a loudness note and saves it to disk. The result of stamp() serves text() as
 * the heading and write() as part of the file name. A level below -100 is reported as not measured
 * and left out of the comparisons.
 */
#include "tools/LevelNote.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace qrvl {

namespace {

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

}  // namespace

std::string LevelNote::stamp(std::time_t t) {
    std::tm local {};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H.%M", &local);
    return buf;
}

std::string LevelNote::text(const std::string& stampText) const {
    static const char* letters[3] = {"A", "B", "C"};
    std::string out = "Quorvel level note  ·  " + stampText + "\n\n";
    for (int s = 0; s < 3; ++s) {
        std::string level = held[s] < -100 ? "not measured yet" : format("%.1f LUFS", held[s]);
        out += std::string(letters[s]) + "   " + level + "   " + names[s] + "\n";
    }
    out += "\n";
    for (int s = 1; s < 3; ++s) {
        if (held[0] < -100 || held[s] < -100) continue;
        // Held levels of -14 and -9 give d = -5: the mix is 5.0 LU quieter.
        double d = held[0] - held[s];
        out += format("Your mix is %.1f LU ", std::fabs(d)) + (d < 0 ? "quieter" : "louder") + " than reference " +
               letters[s] + ".\n";
    }
    if (matchOn) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "\nMatch Level is on: B %+.1f dB, C %+.1f dB.\n", gainB, gainC);
        out += buf;
    }
    out += "\n(Short-term loudness, from the last time each side played.)\n";
    return out;
}

std::string LevelNote::folder() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/Documents/Quorvel Notes";
}

std::string LevelNote::write(const std::string& folder, const std::string& stampText, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // a failure shows in the write
    std::string path = folder + "/Quorvel " + stampText + ".txt";
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return {};
    // A short write counts as a failure too, so a cut-off note is not renamed into place.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // The call stands before the ok test so that it runs even after a failed write; close below
    // does the same, which keeps the descriptor from leaking.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Renaming within one folder swaps the name in one step, after the data is synced. A second
    // note with the same stamp replaces the first.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return {};
    }
    return path;
}

}  // namespace qrvl
