#pragma once

// Values that players publish over MPRIS, made safe to print and to reason
// about. Players are other people's programs: titles may hold control
// characters or broken UTF-8 and lengths may be negative or absurd, and none
// of that may reach our line formats or our arithmetic. Shared by the player
// bridge and the now-playing helper library; no GLib here.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace qrvl::mpris {

// Nothing a player plays is longer than a week; a longer length is garbage.
inline constexpr double kMaxSeconds = 7.0 * 24 * 3600;

// Microseconds (mpris:length, Position) to seconds; 0 for unknown,
// negative, non-finite or absurd values.
inline double secondsOf(double micros) {
    if (!std::isfinite(micros) || micros <= 0) return 0;
    double s = micros / 1e6;
    return s > kMaxSeconds ? 0 : s;
}

// Valid UTF-8 with every control character (tabs and newlines included)
// turned into a space and every invalid byte into U+FFFD, so that a title
// stays one field of one line.
inline std::string cleanText(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = in.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t len = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xc0) == 0x80;
        if (ok && len == 3) {  // no overlong forms, no surrogates
            ok = !(c == 0xe0 && s[i + 1] < 0xa0) && !(c == 0xed && s[i + 1] >= 0xa0);
        } else if (ok && len == 4) {
            ok = !(c == 0xf0 && s[i + 1] < 0x90) && !(c == 0xf4 && s[i + 1] >= 0x90);
        }
        if (!ok) {
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        // C1 control characters (U+0080..U+009F) are controls too.
        if (len == 2 && c == 0xc2 && s[i + 1] < 0xa0) out += ' ';
        else out.append(in.substr(i, len));
        i += len;
    }
    return out;
}

// The "spotify:track:…" form of a Spotify track, from the player's track id
// ("/com/spotify/track/…" or already "spotify:track:…") or its URL
// ("https://open.spotify.com/track/…"); the track id unchanged otherwise.
inline std::string spotifyTrackId(std::string_view trackId, std::string_view url) {
    constexpr std::string_view uri = "spotify:track:";
    constexpr std::string_view path = "/com/spotify/track/";
    constexpr std::string_view web = "https://open.spotify.com/track/";
    if (trackId.substr(0, uri.size()) == uri) return std::string(trackId);
    if (trackId.substr(0, path.size()) == path) return std::string(uri) + std::string(trackId.substr(path.size()));
    if (url.substr(0, web.size()) == web) {
        std::string_view id = url.substr(web.size());
        std::size_t q = id.find_first_of("?#/");
        if (q != std::string_view::npos) id = id.substr(0, q);
        if (!id.empty()) return std::string(uri) + std::string(id);
    }
    return std::string(trackId);
}

// A Spotify URI that "play track" may open: "spotify:" and then only the
// characters Spotify's ids are made of. Anything else is not opened, so a
// text from elsewhere can never make the player open an arbitrary address.
inline bool isSpotifyUri(std::string_view s) {
    if (s.substr(0, 8) != "spotify:" || s.size() > 200 || s.size() <= 8) return false;
    for (char c : s.substr(8))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

}  // namespace qrvl::mpris
