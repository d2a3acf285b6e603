#pragma once

// How an application is named on Linux, as pure string rules shared by the
// application directory, the player bridge and the now-playing helper
// library (which includes this header on its own): all three must arrive at
// the same identifier for the same player, or a source picked from the menu
// would never find its now-playing information.
//
// No GLib here: the helper library and the unit tests use it as it is.

#include <string>
#include <string_view>

namespace qrvl::ident {

inline constexpr std::string_view kMprisPrefix = "org.mpris.MediaPlayer2.";
inline constexpr const char* kSpotify = "com.spotify.client";

inline bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

inline std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Removes a trailing ".desktop" (desktop entry ids are spelled both ways).
inline std::string withoutDesktopSuffix(std::string_view id) {
    constexpr std::string_view suffix = ".desktop";
    if (id.size() > suffix.size() && id.substr(id.size() - suffix.size()) == suffix)
        id.remove_suffix(suffix.size());
    return std::string(id);
}

// The browsers we know by their executable, desktop entry or bus name, and
// the identifier each of them reports as. Their helper processes, renderer
// processes and per-window player instances all report as the browser.
struct Browser {
    std::string_view name;  // executable, desktop entry id or bus-name stem
    std::string_view id;    // the identifier they read as
};
inline constexpr Browser kBrowsers[] = {
    {"firefox", "firefox"},
    {"firefox-esr", "firefox-esr"},
    {"org.mozilla.firefox", "org.mozilla.firefox"},
    {"chromium", "chromium"},
    {"chromium-browser", "chromium"},
    {"org.chromium.Chromium", "org.chromium.Chromium"},
    {"chrome", "google-chrome"},
    {"google-chrome", "google-chrome"},
    {"google-chrome-stable", "google-chrome"},
    {"com.google.Chrome", "com.google.Chrome"},
    {"brave", "brave-browser"},
    {"brave-browser", "brave-browser"},
    {"com.brave.Browser", "com.brave.Browser"},
    {"vivaldi", "vivaldi-stable"},
    {"vivaldi-bin", "vivaldi-stable"},
    {"vivaldi-stable", "vivaldi-stable"},
    {"microsoft-edge", "microsoft-edge"},
    {"msedge", "microsoft-edge"},
    {"opera", "opera"},
    {"epiphany", "org.gnome.Epiphany"},
    {"org.gnome.Epiphany", "org.gnome.Epiphany"},
    {"falkon", "org.kde.falkon"},
    {"org.kde.falkon", "org.kde.falkon"},
};

// Executables that only ever run as a browser's helper: their identity is
// the browser that started them.
inline bool isBrowserHelperExe(std::string_view exe) {
    static constexpr std::string_view helpers[] = {
        "chrome_crashpad_handler", "chrome-sandbox", "nacl_helper", "WebKitWebProcess", "WebKitNetworkProcess",
        "WebKitGPUProcess", "QtWebEngineProcess", "plugin-container", "crashhelper",
    };
    for (std::string_view h : helpers)
        if (exe == h) return true;
    return false;
}

// A browser's child processes run the browser's own executable with a
// switch that says which kind of helper they are.
inline bool isBrowserHelperCmdline(std::string_view cmdline) {
    return cmdline.find("--type=") != std::string_view::npos || cmdline.find("-contentproc") != std::string_view::npos;
}

// The identifier every name of a known application reads as: Spotify's Linux
// names read as "com.spotify.client" (so that Spotify is driven as the
// scripted player), browsers' names as the browser. Everything else is kept.
inline std::string normalize(std::string_view id) {
    std::string l = lower(id);
    if (l == "spotify" || l == "com.spotify.client" || l == "spotify-client") return kSpotify;
    for (const Browser& b : kBrowsers)
        if (id == b.name) return std::string(b.id);
    return std::string(id);
}

// The identifier of an MPRIS player: its DesktopEntry property when it has
// one, else its bus name without the MPRIS prefix and without any instance
// suffix (".instance123", ".instance_1_23" and the like).
inline std::string playerIdentity(std::string_view desktopEntry, std::string_view busName) {
    if (!desktopEntry.empty()) return normalize(withoutDesktopSuffix(desktopEntry));
    std::string_view stem = busName;
    if (startsWith(stem, kMprisPrefix)) stem.remove_prefix(kMprisPrefix.size());
    std::size_t inst = stem.find(".instance");
    if (inst != std::string_view::npos) stem = stem.substr(0, inst);
    return normalize(stem);
}

// The application id inside a Flatpak sandbox's /.flatpak-info
// ("[Application]" group, "name=" key); empty when there is none.
inline std::string flatpakIdFromInfo(std::string_view text) {
    bool inApp = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty() && line.front() == '[') inApp = line == "[Application]";
        else if (inApp && startsWith(line, "name=")) return std::string(line.substr(5));
        start = nl + 1;
    }
    return {};
}

// The application id in a process's cgroup path, as desktops that start
// Flatpak apps place them: ".../app-flatpak-com.spotify.Client-12345.scope".
inline std::string flatpakIdFromCgroup(std::string_view text) {
    constexpr std::string_view tag = "app-flatpak-";
    std::size_t at = text.find(tag);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text.substr(at + tag.size());
    std::size_t end = rest.find(".scope");
    if (end == std::string_view::npos) return {};
    rest = rest.substr(0, end);
    std::size_t dash = rest.rfind('-');  // the instance number after the id
    if (dash == std::string_view::npos || dash == 0) return {};
    return std::string(rest.substr(0, dash));
}

// The snap name of a Snap process, from its cgroup path
// (".../snap.spotify.spotify-1f2e….scope") or its AppArmor label
// ("snap.spotify.spotify (enforce)"); empty when it is none.
inline std::string snapName(std::string_view text) {
    constexpr std::string_view tag = "snap.";
    for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
        if (at > 0 && text[at - 1] != '/' && text[at - 1] != '\n') continue;  // a component, not a part of one
        std::string_view rest = text.substr(at + tag.size());
        std::size_t end = rest.find_first_of(".\n ");
        if (end == std::string_view::npos || end == 0 || rest[end] != '.') continue;  // "snap.<name>.<app>"
        return std::string(rest.substr(0, end));
    }
    return {};
}

}  // namespace qrvl::ident
