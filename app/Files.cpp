// Audio files as references: choosing one and loading it into a slot.

#include <cmath>
#include <vector>

#include "app/AppDelegate.h"
#include "audio/FilePlayer.h"
#include "platform/FileDialog.h"

namespace qrvl {

bool AppDelegate::loadFile(const std::string& path, int index, bool quiet) {
    if (index < 0 || index > 1) return false;
    std::string error;
    std::shared_ptr<FilePlayer> player;
    if (p_.decoder && p_.audio)
        player = FilePlayer::initWithPath(path, error, *p_.decoder, *p_.audio, index == 0 ? "B" : "C");
    else
        error = "Can't start audio";
    if (!player) {  // the slot stays as it was; the player has logged why
        if (!quiet) flash("Couldn't open the file: " + (error.empty() ? std::string("?") : error));
        return false;
    }
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    player->gain.store(static_cast<float>(std::pow(10.0, slot.gainDb / 20.0)), std::memory_order_relaxed);
    slot.chooseFile(path, player);  // the previous player, if any, is released
    return true;
}

void AppDelegate::chooseFileFor(int index) {
    if (index < 0 || index > 1 || !p_.files) return;
    static const std::vector<std::string> kTypes {"wav", "wave", "aif", "aiff", "mp3", "m4a", "aac", "flac", "caf"};
    p_.files->chooseFile("Choose a reference track (WAV, AIFF, MP3, M4A…)", kTypes,
                         [this, index](const std::string& path) {
                             if (path.empty()) return;  // cancelled: nothing changes
                             // The chooser answers after the pick has
                             // returned, so a slot on air comes off and back
                             // on around the new file here.
                             Slot& slot = _slots[static_cast<std::size_t>(index)];
                             bool onAir = _side == index + 1;
                             if (onAir) leaveSlot(&slot);
                             if (!loadFile(path, index, false)) p_.files->refused(path);
                             if (onAir) enterSlot(&slot);
                             save();
                             refresh();
                         });
}

}  // namespace qrvl
