/*
 * Answers what a slot shows and where it stands, and switches it between sources. For a file the
 * loaded FileSource is asked directly; for a player application the last polled values are used,
 * carried forward to the caller's time. chooseApp(), chooseFile() and startLoading() each raise
 * loadSeq, which puts the number of an earlier load out of date.
 */
#include "sources/Slot.h"

#include "sources/RefApps.h"
#include "sources/RefScript.h"

namespace qrvl {

std::string Slot::bundle() const {
    if (kind == kFile || kind == kNone) return {};
    return app.empty() ? std::string(kSpotify) : app;
}

bool Slot::isPlayerApp() const {
    if (kind == kFile || kind == kNone) return false;
    std::string b = bundle();
    return b == kSpotify || b == kMusic;
}

std::string Slot::display() const {
    if (loading()) {
        std::size_t slash = loadingPath.find_last_of('/');
        return "Loading " + (slash == std::string::npos ? loadingPath : loadingPath.substr(slash + 1)) + "…";
    }
    if (kind == kNone) return {};
    if (kind == kFile) {
        if (filePath.empty()) return "Choose a file…";
        std::size_t slash = filePath.find_last_of('/');
        return slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    }
    return RefAppName(bundle());
}

std::string Slot::name() const {
    return kind == kFile || loading() ? display() : RefAppName(bundle());
}

double Slot::pos(double now) const {
    if (kind == kFile) return hasFile() ? file->position() : -1.0;
    // A lastPos of 50 polled at 200 reads as 53 at 203 while playing, so `now` must come from the
    // same clock as polledAt.
    double p = lastPos;
    if (p >= 0 && appPlaying) p += now - polledAt;
    if (dur > 0 && dur < p) p = dur;
    return p;
}

double Slot::length() const {
    if (kind == kFile) return hasFile() ? file->duration() : dur;
    return dur;
}

bool Slot::isPlaying() const {
    if (kind == kFile) return hasFile() && file->playing();
    return appPlaying;
}

void Slot::chooseApp(const std::string& b) {
    kind = kApp;
    app = b;
    // If a running load was given number 5, this makes loadSeq 6, and its late result can be told
    // apart and dropped.
    ++loadSeq;
    loadingPath.clear();
    file.reset();
    filePath.clear();
    trackId.clear();
    songTitle.clear();
    lastPos = 0;
    dur = 0;
    loopOn = false;
    appPlaying = false;
}

unsigned Slot::startLoading(const std::string& path) {
    loadingPath = path;
    return ++loadSeq;
}

void Slot::chooseFile(const std::string& path, std::shared_ptr<FileSource> player) {
    ++loadSeq;
    loadingPath.clear();
    kind = kFile;
    file = std::move(player);
    filePath = path;
    loopOn = false;
}

}  // namespace qrvl
