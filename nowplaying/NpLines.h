#pragma once

// The helper's output lines, one record per line, fields separated by one
// tab. The program's now-playing client parses exactly this. No GLib here.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qrvl::np {

// A string field: valid UTF-8 without tabs, line breaks or other control
// characters, so a record always stays one line with its fields in place.
std::string field(std::string_view s);

// "I\t%s\t%.3f\t%.2f\t%.3f\t%s\n": application, elapsed seconds, playback
// rate (0 while not playing), duration seconds (0 when unknown), title.
std::string stateLine(std::string_view app, double elapsed, double rate, double duration, std::string_view title);
// "A\t%s\n": the application that played most recently, possibly empty.
std::string activeLine(std::string_view app);
inline constexpr const char* kEndLine = "E\n";
inline constexpr const char* kNoMediaLine = "err nomr\n";

// The diagnostic lines; a missing string is written as "-".
std::string clientLine(std::string_view busName, std::string_view desktopEntry, std::string_view app, bool request);
std::string dumpLine(std::string_view app, std::string_view description);  // cut to 900 characters
std::string resultLine(std::string_view app, std::string_view infoType, unsigned long keys, std::string_view error);

// The application that played most recently: the player that started
// playing last among those playing now, else the last one seen playing.
class ActiveTracker {
public:
    struct Seen {
        std::string app;
        bool playing = false;
    };
    void pass(const std::vector<Seen>& players);
    const std::string& active() const { return active_; }

private:
    std::map<std::string, long> since_;  // app -> pass in which it started playing
    std::string active_;
    long pass_ = 0;
};

}  // namespace qrvl::np
