// Level notes: how loud the mix and the references were, as a text file in
// the user's Documents.

#include <ctime>

#include "app/AppDelegate.h"
#include "platform/AppShell.h"
#include "platform/WorkQueue.h"
#include "sources/RefApps.h"
#include "tools/LevelNote.h"

namespace qrvl {

std::string AppDelegate::noteName(int side) {
    if (side == 0) return !_a.bundle().empty() && aIsApp() ? RefAppName(_a.bundle()) : "Your mix (DAW)";
    const Slot& s = _slots[side == 1 ? 0 : 1];
    if (s.isFile()) {
        std::size_t slash = s.filePath.find_last_of('/');
        return s.filePath.empty() ? "file" : s.filePath.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    std::string name = RefAppName(s.bundle());
    if (!s.songTitle.empty()) name += " — " + s.songTitle;
    return name;
}

void AppDelegate::saveNote() {
    LevelNote note;
    note.held = _held;  // without match gains
    for (int side = 0; side < 3; ++side) note.names[side] = noteName(side);
    note.matchOn = _matchOn;
    note.gainB = _slots[0].gainDb;
    note.gainC = _slots[1].gainDb;

    std::string stamp = LevelNote::stamp(static_cast<std::time_t>(now()));
    std::string folder = LevelNote::folder();
    std::string text = note.text(stamp);

    // Only the newest level note waits: notes asked for faster than they are
    // written (a peer sending "note" in a loop) are the same minute's file
    // anyway.
    writeNote(folder, stamp, text, "note", [](AppDelegate& d, const std::string& path) {
        if (path.empty()) {
            d.flash("Couldn't save the note.");
            return;
        }
        d.p_.shell.revealFile(path);
        d.flash("Level note saved in Documents › Quorvel Notes.");
    });
}

void AppDelegate::writeNote(const std::string& folder, const std::string& name, const std::string& text,
                            const std::string& latestKey, std::function<void(AppDelegate&, const std::string&)> done) {
    // Writing waits for the disk, so it happens on a queue of its own and
    // the result (the path, empty when it failed) comes back to the main
    // thread.
    if (!_noteQ) _noteQ = std::make_unique<WorkQueue>("qrvl.notes");
    std::weak_ptr<AppDelegate*> weak = self_;
    MainLoop& loop = p_.loop;
    bool durable = options_.durableNotes;
    auto task = [=, &loop, done = std::move(done)] {
        std::string path = LevelNote::write(folder, name, text, durable);
        loop.post([weak, path, done] {
            if (auto self = weak.lock()) done(**self, path);
        });
    };
    if (latestKey.empty())
        _noteQ->async(task);
    else
        _noteQ->asyncLatest(latestKey, task);
}

}  // namespace qrvl
