// Level notes: how loud the mix and the references were, as a text file in
// the user's Documents.

#include <ctime>

#include "app/AppDelegate.h"
#include "platform/AppShell.h"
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
    std::string path = LevelNote::write(LevelNote::folder(), stamp, note.text(stamp));
    if (path.empty()) {
        flash("Couldn't save the note.");
        return;
    }
    p_.shell.revealFile(path);
    flash("Level note saved in Documents › Quorvel Notes.");
}

}  // namespace qrvl
