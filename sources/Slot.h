#pragma once

#include <memory>
#include <string>

#include "sources/FileSource.h"

namespace qrvl {

// One reference (B or C): what it is, where it was last heard, how loud it
// plays and which loop applies. The controller owns two for the whole run and
// touches them only on the main thread; work on other queues gets copies.
class Slot {
public:
    static constexpr int kApp = 0;
    static constexpr int kFile = 2;
    static constexpr int kNone = 3;

    // 0 player application, 2 audio file, 3 nothing chosen yet. Every value
    // other than 2 and 3 reads as a player application.
    int kind = kNone;
    std::string app;        // the chosen application; empty reads as Spotify
    std::string trackId;    // Spotify track id or Music persistent ID last heard
    std::string songTitle;  // last title read, to notice a song change
    std::string filePath;
    std::shared_ptr<FileSource> file;
    double lastPos = 0;     // seconds; negative = unknown
    double polledAt = 0;    // absolute seconds when lastPos was measured or set
    double dur = 0;         // seconds; 0 = unknown
    bool appPlaying = false;
    double gainDb = 0;
    bool loopOn = false;
    double loopA = 0, loopB = 0;
    // A file being decoded for this slot, shown in its place until it is
    // ready; the slot keeps playing what it had meanwhile. `loadSeq` counts
    // every new source given to the slot, so a load that finishes after the
    // slot was given something else is dropped.
    std::string loadingPath;
    unsigned loadSeq = 0;

    // Derived on every read, never stored.
    std::string bundle() const;  // empty for files and empty slots
    bool isPlayerApp() const;    // Spotify or Music (QuickTime Player is scripted but not one)
    std::string display() const;
    bool isFile() const { return kind == kFile; }
    bool loading() const { return !loadingPath.empty(); }
    // What the tiles and the plugin show for the slot.
    std::string name() const;
    bool hasFile() const { return kind == kFile && file && file->loaded(); }
    double pos(double now) const;
    double length() const;
    bool isPlaying() const;

    // The slot becomes a player application: everything that belonged to the
    // previous source is forgotten, the gain and loop bounds stay.
    void chooseApp(const std::string& bundle);
    // A file for the slot is being decoded; returns the load's number.
    unsigned startLoading(const std::string& path);
    // The slot becomes a file slot with an already loaded player.
    void chooseFile(const std::string& path, std::shared_ptr<FileSource> player);
};

}  // namespace qrvl
