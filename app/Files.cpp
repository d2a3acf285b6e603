// Audio files as references: choosing one and loading it into a slot.

#include <cmath>
#include <vector>

#include "app/AppDelegate.h"
#include "audio/FilePlayer.h"
#include "platform/FileDialog.h"
#include "platform/WorkQueue.h"

namespace qrvl {

void AppDelegate::loadFile(const std::string& path, int index, bool remember) {
    if (index < 0 || index > 1) return;
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    const unsigned seq = slot.startLoading(path);
    ++_filesLoading;
    if (!p_.decoder || !p_.audio) {
        fileLoaded(path, index, seq, remember, nullptr, "Can't start audio");
        return;
    }
    // Decoding a long file takes a second or more: off the main thread, so
    // that the window, the hot keys and the link carry on meanwhile.
    auto& queue = fileQueues_[static_cast<std::size_t>(index)];
    if (!queue) queue = std::make_unique<WorkQueue>(index == 0 ? "qrvl.file.B" : "qrvl.file.C");
    std::weak_ptr<AppDelegate*> weak = self_;
    queue->async([weak, path, index, seq, remember, decoder = p_.decoder, loop = &p_.loop] {
        std::string error;
        std::shared_ptr<FilePlayer> player = FilePlayer::decodeFile(path, error, *decoder);
        loop->post([weak, path, index, seq, remember, player = std::move(player), error]() mutable {
            if (auto self = weak.lock()) (*self)->fileLoaded(path, index, seq, remember, std::move(player), error);
        });
    });
    refresh();
}

void AppDelegate::fileLoaded(const std::string& path, int index, unsigned seq, bool remember,
                             std::shared_ptr<FilePlayer> player, std::string error) {
    --_filesLoading;
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    // The slot was given another file or a player application meanwhile.
    if (slot.loadSeq != seq) return;
    slot.loadingPath.clear();
    if (player && !player->openStream(*p_.audio, index == 0 ? "B" : "C", error)) player.reset();
    if (!player) {  // the slot stays as it was; the player has logged why
        flash("Couldn't open the file: " + (error.empty() ? std::string("?") : error));
        // The user chose it: the chooser's entry in the recent files goes.
        if (remember && p_.files) p_.files->refused(path);
        refresh();
        return;
    }
    player->gain.store(static_cast<float>(std::pow(10.0, slot.gainDb / 20.0)), std::memory_order_relaxed);
    // A slot on air comes off and back on around the new file.
    const bool onAir = _side == index + 1;
    if (onAir) leaveSlot(&slot);
    slot.chooseFile(path, player);  // the previous player, if any, is released
    if (onAir) enterSlot(&slot);
    if (remember) save();
    refresh();
}

void AppDelegate::chooseFileFor(int index) {
    if (index < 0 || index > 1 || !p_.files) return;
    static const std::vector<std::string> kTypes {"wav", "wave", "aif", "aiff", "mp3", "m4a", "aac", "flac", "caf"};
    p_.files->chooseFile("Choose a reference track (WAV, AIFF, MP3, M4A…)", kTypes,
                         [this, index](const std::string& path) {
                             if (path.empty()) return;  // cancelled: nothing changes
                             loadFile(path, index, true);
                         });
}

}  // namespace qrvl
