/*
 * Turns player data into tab-separated records and picks the application that counts as active.
 * Text goes through `field` and numbers through `fixed` or to_string, so no value can add a tab or
 * line break. ActiveTracker takes one snapshot of the players per pass and keeps the start passes
 * and its last answer between calls.
 */
#include "nowplaying/NpLines.h"

#include <charconv>
#include <cmath>

#include "platform/linux/MprisText.h"

namespace qrvl::np {
namespace {

// Fixed-point in the "C" locale whatever locale the host process runs in.
std::string fixed(double v, int digits) {
    // Otherwise to_chars would write "nan" or "inf" into the field.
    if (!std::isfinite(v)) v = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
    // A number too long for the buffer, such as 1e100, becomes "0".
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string orDash(std::string_view s) { return s.empty() ? std::string("-") : field(s); }

// The first `n` characters (not bytes) of valid UTF-8.
std::string cut(const std::string& s, std::size_t n) {
    std::size_t i = 0, chars = 0;
    while (i < s.size() && chars < n) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xC3 starts two bytes, 0xE2 three, 0xF0 four.
        i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        ++chars;
    }
    return s.substr(0, i);
}

}  // namespace

std::string field(std::string_view s) { return mpris::cleanText(s); }

std::string stateLine(std::string_view app, double elapsed, double rate, double duration, std::string_view title) {
    return "I\t" + field(app) + "\t" + fixed(elapsed, 3) + "\t" + fixed(rate, 2) + "\t" + fixed(duration, 3) + "\t" +
           field(title) + "\n";
}

std::string activeLine(std::string_view app) { return "A\t" + field(app) + "\n"; }

std::string clientLine(std::string_view busName, std::string_view desktopEntry, std::string_view app, bool request) {
    return "C\t" + orDash(busName) + "\t" + orDash(desktopEntry) + "\t" + orDash(app) + "\treq=" + (request ? "1" : "0") +
           "\n";
}

std::string dumpLine(std::string_view app, std::string_view description) {
    return "K\t" + orDash(app) + "\t" + cut(orDash(description), 900) + "\n";
}

std::string resultLine(std::string_view app, std::string_view infoType, unsigned long keys, std::string_view error) {
    return "D\t" + orDash(app) + "\tinfo=" + (infoType.empty() ? std::string("nil") : field(infoType)) +
           "\tkeys=" + std::to_string(keys) + "\terr=" + cut(orDash(error), 80) + "\n";
}

void ActiveTracker::pass(const std::vector<Seen>& players) {
    ++pass_;
    std::map<std::string, bool> playingNow;
    for (const Seen& s : players)
        if (!s.app.empty()) playingNow[s.app] = playingNow[s.app] || s.playing;
    // Dropping a player that stopped or vanished makes it count as newly started when it plays
    // again.
    for (auto it = since_.begin(); it != since_.end();)
        it = playingNow[it->first] ? std::next(it) : since_.erase(it);
    std::string newest;
    long newestSince = -1;
    for (const auto& [app, playing] : playingNow) {
        if (!playing) continue;
        // emplace leaves an existing entry alone, so steady playing keeps its first pass: with A
        // from 1 and B from 3, B is active until it pauses, then A.
        long s = since_.emplace(app, pass_).first->second;
        // On a tie the active application stays, else the first by name wins.
        if (s > newestSince || (s == newestSince && app == active_)) {
            newest = app;
            newestSince = s;
        }
    }
    if (!newest.empty()) active_ = newest;
}

}  // namespace qrvl::np
