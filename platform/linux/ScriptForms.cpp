/*
 * Recognises a fixed set of AppleScript texts and writes the answers that the reading ones would
 * give. QRVLParseScript runs a body through kForms, where matches() compares the literal text and
 * takes the ids and numbers out of the placeholders, giving a ScriptForm. In the other direction
 * QRVLReadAnswer turns a PlayerReport into one line of tab-separated fields, with
 * QRVLFormatSeconds writing the times. Nothing here runs a script or keeps state between calls.
 */
#include "platform/linux/ScriptForms.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace qrvl {
namespace {

// The texts as the program builds them. "%@" stands for a quoted string
// value, "%f" for a number.
const char* const kReadPlayer =
    "set AppleScript's text item delimiters to tab\n"
    "return {(player state) as string, (player position) as string, (duration of current track) as string, "
    "(name of current track) as string, (artist of current track) as string} as string";
const char* const kReadDocument =
    "if (count documents) = 0 then return \"\"\n"
    "set AppleScript's text item delimiters to tab\n"
    "return {(playing of document 1) as string, (current time of document 1) as string, "
    "(duration of document 1) as string, (name of document 1) as string} as string";
// The position counts only in the branch where the ids differ; when the track is already current
// the script just resumes it.
const char* const kPlaySpotifyTrack =
    "if (id of current track) is not \"%@\" then\nplay track \"%@\"\ndelay 0.3\nset player position to %f\n"
    "else\nplay\nend if";
const char* const kPlayMusicTrack =
    "if (persistent ID of current track) is not \"%@\" then\n"
    "play (first track of library playlist 1 whose persistent ID is \"%@\")\nset player position to %f\n"
    "else\nplay\nend if";
const char* const kDocumentPlayPause =
    "if (count documents) > 0 then\nif playing of document 1 then\npause document 1\nelse\nplay document 1\n"
    "end if\nend if";

struct Template {
    const char* text;
    ScriptForm::Kind kind;
};
// Each text has to match the whole body, so an entry that is the start of another, such as "play"
// and "playpause", cannot win by coming first.
const Template kForms[] = {
    {kReadPlayer, ScriptForm::ReadPlayer},
    {kReadDocument, ScriptForm::ReadDocument},
    {"play", ScriptForm::Play},
    {"pause", ScriptForm::Pause},
    {"playpause", ScriptForm::PlayPause},
    {"set player position to %f", ScriptForm::SetPosition},
    {"next track", ScriptForm::NextTrack},
    {"previous track", ScriptForm::PreviousTrack},
    {"return (id of current track) as string", ScriptForm::TrackId},
    {"return (persistent ID of current track) as string", ScriptForm::PersistentId},
    {kPlaySpotifyTrack, ScriptForm::PlaySpotifyTrack},
    {kPlayMusicTrack, ScriptForm::PlayMusicTrack},
    {"if (count documents) > 0 then play document 1", ScriptForm::DocumentPlay},
    {"if (count documents) > 0 then pause document 1", ScriptForm::DocumentPause},
    {kDocumentPlayPause, ScriptForm::DocumentPlayPause},
    {"if (count documents) > 0 then set current time of document 1 to %f", ScriptForm::DocumentSetTime},
};

// A quoted value: what the program puts between quotes is a track id, so it
// never holds a quote, a backslash or a line break, and it is short.
bool takeString(const std::string& s, std::size_t& i, std::string& out) {
    std::size_t start = i;
    while (i < s.size() && s[i] != '"' && s[i] != '\\' && s[i] != '\n') ++i;
    // Exactly 256 bytes still pass, and so does an empty value. Stopping at a backslash or line
    // break is no error here: the template expects a closing quote next, so matches() fails there.
    if (i - start > 256) return false;
    out = s.substr(start, i - start);
    return true;
}

// A number as "%.2f" writes it (or a plain integer): -?digits[.digits].
bool takeNumber(const std::string& s, std::size_t& i, double& out) {
    std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    std::size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Needs 1 to 12 digits before the point and, if there is a point, 1 to 9 after it: "-12.50"
    // passes, ".5" and "5." do not. For "1e5" only the 1 is taken, and the leftover "e5" then
    // fails the match.
    if (i == digits || i - digits > 12) return false;
    if (i < s.size() && s[i] == '.') {
        std::size_t frac = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == frac || i - frac > 9) return false;
    }
    // from_chars ignores the locale, so the point is the decimal separator even where the process
    // uses a comma.
    auto r = std::from_chars(s.data() + start, s.data() + i, out);
    return r.ec == std::errc() && std::isfinite(out);
}

// Walks the template and the body side by side: t moves through the template, i through the body,
// and a placeholder moves i past the value it reads. Literal text is compared byte for byte, so
// case, spaces and line breaks count. On failure form.seconds may already have been written.
bool matches(const std::string& body, const char* tmpl, ScriptForm& form) {
    std::vector<std::string> strings;
    std::size_t i = 0;
    for (const char* t = tmpl; *t;) {
        if (t[0] == '%' && t[1] == '@') {
            std::string v;
            if (!takeString(body, i, v)) return false;
            strings.push_back(v);
            t += 2;
        } else if (t[0] == '%' && t[1] == 'f') {
            if (!takeNumber(body, i, form.seconds)) return false;
            t += 2;
        } else {
            if (i >= body.size() || body[i] != *t) return false;
            ++i;
            ++t;
        }
    }
    // Text left over after the template is a mismatch: "playpause" against "play" stops with i at
    // 4 of 9.
    if (i != body.size()) return false;
    // Both templates with "%@" hold two of them, first the id compared, then the id played. A
    // template with another number of strings would match but leave both ids empty.
    if (strings.size() == 2) {
        form.trackId = strings[0];
        form.playId = strings[1];
    }
    return true;
}

}  // namespace

ScriptForm QRVLParseScript(const std::string& body) {
    for (const Template& t : kForms) {
        // A fresh form per template, so that a number read by a failed attempt does not carry
        // over.
        ScriptForm form;
        if (matches(body, t.text, form)) {
            form.kind = t.kind;
            return form;
        }
    }
    // No template matched: the kind is Unknown, the ids are empty and seconds is 0.
    return {};
}

std::string QRVLFormatSeconds(double seconds) {
    if (!std::isfinite(seconds)) seconds = 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    // 12.5 gives "12.500". A value too long for the buffer, such as 1e300, falls back to "0.000",
    // as NaN and infinity do above.
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.000");
}

std::string QRVLReadAnswer(const PlayerReport& report, bool document, bool spotify) {
    // Names and artists stay single fields: the reader splits at tabs.
    auto field = [](const std::string& s) {
        std::string out = s;
        for (char& c : out)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        return out;
    };
    if (document) {
        // The same empty answer as the script's own when no document is open. The player form
        // below does not look at hasTrack.
        if (!report.hasTrack) return "";
        return std::string(report.status == "Playing" ? "true" : "false") + "\t" +
               QRVLFormatSeconds(report.position) + "\t" + QRVLFormatSeconds(report.length) + "\t" +
               field(report.title);
    }
    std::string state = report.status == "Playing" ? "playing" : report.status == "Paused" ? "paused" : "stopped";
    // 200.4 seconds become "200400" for Spotify and "200.400" otherwise.
    std::string duration = spotify ? std::to_string(static_cast<long long>(std::llround(report.length * 1000)))
                                   : QRVLFormatSeconds(report.length);
    return state + "\t" + QRVLFormatSeconds(report.position) + "\t" + duration + "\t" + field(report.title) + "\t" +
           field(report.artist);
}

}  // namespace qrvl
