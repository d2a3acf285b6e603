/*
 * Turns application identifiers into display names and decides which running applications are
 * offered as sources. RefOpenApps passes the directory's list to RefOpenAppsOf, which filters it
 * through RefIsExcludedSource, fills in missing names through RefAppName and sorts by name. An
 * identifier may also stand for one instance of an application, and AppOfInstance then yields the
 * application and a process id. The services are looked up on each call and may be null; names
 * then fall back to identifiers and the list of open applications is empty.
 */
#include "sources/RefApps.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/Apps.h"
#include "platform/NowPlaying.h"
#include "platform/Services.h"

namespace qrvl {
namespace {

// Programs that cannot serve as a reference: the DAWs (side A already is the
// DAW) and the file managers, on both desktops we know of.
const std::set<std::string>& excludedIds() {
    // Matched exactly and with case, hence both "thunar" and "Thunar"; families with versioned
    // names are caught by the prefixes in RefIsExcludedSource instead.
    static const std::set<std::string> ids = {
        "com.apple.finder", "com.apple.logic10", "com.apple.mainstage3", "com.apple.garageband10",
        "com.ableton.live", "com.avid.ProTools", "com.cockos.reaper", "com.image-line.flstudio",
        "com.bitwig.BitwigStudio", "audio.tessaway.app",
        // Linux file managers
        "org.gnome.Nautilus", "nautilus", "org.kde.dolphin", "dolphin", "thunar", "Thunar", "org.xfce.Thunar",
        "nemo", "caja", "pcmanfm", "pcmanfm-qt", "org.gnome.Files", "io.elementary.files",
        // Linux DAWs
        "ardour", "Ardour", "com.ardour.Ardour", "org.ardour.Ardour", "reaper", "REAPER", "bitwig-studio", "com.bitwig.BitwigStudio",
        "lmms", "io.lmms.LMMS", "qtractor", "org.rncbc.qtractor", "rosegarden", "com.rosegardenmusic.rosegarden",
        "muse", "org.musesequencer.MusE", "zrythm", "org.zrythm.Zrythm", "renoise", "com.renoise.Renoise",
        "tracktion-waveform", "waveform", "com.tracktion.Waveform", "mixbus", "com.harrisonconsoles.Mixbus",
    };
    return ids;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string folded(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes of UTF-8 names can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string RefAppName(const std::string& bundle) {
    if (bundle.empty()) return {};
    AppDirectory* apps = QRVLServices().apps;
    std::string name = apps ? apps->displayName(bundle) : std::string();
    // The size must exceed 4, so "Foo.app" becomes "Foo" but a name that is only ".app" is not cut
    // to nothing.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
    if (!name.empty()) return name;
    // An instance without a name of its own is retried as its application; the recursion stops
    // once AppOfInstance returns its argument unchanged, and that identifier is the name.
    const std::string app = AppOfInstance(bundle);
    return app == bundle ? bundle : RefAppName(app);
}

std::string RefSourceName(const std::string& bundle) {
    int pid = 0;
    const std::string app = AppOfInstance(bundle, &pid);
    if (pid > 0) {
        NowPlaying* np = QRVLServices().nowPlaying;
        // The title is asked for under the instance's identifier, while the name shown before it
        // is the application's.
        std::string title = np ? np->titleFor(bundle) : std::string();
        if (!title.empty()) return RefAppName(app) + " \u2013 " + title;
    }
    return RefAppName(bundle);
}

bool Running(const std::string& bundle) {
    if (bundle.empty()) return false;
    AppDirectory* apps = QRVLServices().apps;
    return apps && apps->running(bundle);
}

bool RefIsExcludedSource(const std::string& bundle) {
    if (startsWith(bundle, "audio.qrvl")) return true;
    if (startsWith(bundle, "com.steinberg.") || startsWith(bundle, "com.presonus.") || startsWith(bundle, "com.motu."))
        return true;
    if (excludedIds().count(bundle)) return true;
    // Versioned DAW executables ("ardour8", "Mixbus32C-9") and our own program.
    std::string f = folded(bundle);
    // The prefixes must be lower case because they meet the folded identifier: "Mixbus32C-9"
    // becomes "mixbus32c-9" and matches "mixbus".
    return startsWith(f, "ardour") || startsWith(f, "mixbus") || startsWith(f, "tessaway-quorvel") ||
           startsWith(f, "bitwig") || startsWith(f, "zrythm");
}

std::vector<std::string> RefOpenAppsOf(const std::vector<RunningApp>& apps) {
    struct Entry {
        std::string key, bundle;
    };
    std::vector<Entry> kept;
    std::set<std::string> seen;
    for (const RunningApp& a : apps) {
        if (a.bundle.empty() || !(a.visibleEntry || a.hasPlayer || a.hasAudio)) continue;
        // Only entries that pass the other tests enter the seen set, so the first eligible entry
        // of an identifier supplies its name and later duplicates are dropped.
        if (RefIsExcludedSource(a.bundle) || !seen.insert(a.bundle).second) continue;
        std::string name = a.name.empty() ? RefAppName(a.bundle) : a.name;
        kept.push_back({folded(name), a.bundle});
    }
    // Stable, so applications with equal folded names keep the order of the incoming list.
    std::stable_sort(kept.begin(), kept.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
    std::vector<std::string> out;
    for (Entry& e : kept) out.push_back(std::move(e.bundle));
    return out;
}

std::vector<std::string> RefOpenApps() {
    AppDirectory* apps = QRVLServices().apps;
    if (!apps) return {};
    return RefOpenAppsOf(apps->runningApps());
}

}  // namespace qrvl
