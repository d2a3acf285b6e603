// The command words of the window and the plugin, and the source menus.

#include <algorithm>

#include "app/AppDelegate.h"
#include "link/CommandWords.h"
#include "link/RefServer.h"
#include "link/StateLines.h"
#include "platform/Apps.h"
#include "sources/RefApps.h"

namespace qrvl {
namespace {

// A menu lists at most this many entries before the file item.
constexpr std::size_t kMenuEntries = 14;

}  // namespace

// An unknown word does nothing but refresh; text that isn't UTF-8 reaches this from dispatchLine
// as an empty string. A negative reply means the window asked, otherwise it is the connection a
// menu goes back on.
void AppDelegate::handleCmd(const std::string& text, int reply) {
    CommandWords c = RefSplitCommand(text);
    const std::string& w = c.word;
    if (_abx.running() && (w == "match" || w == "blind" || w == "auto" || w == "pick")) {
        // Each would change what the test compares, or how.
        flash("Stop the ABX test first.");
    } else if (w == "abx") {
        // "abx" alone stops; "abx first second [trials]" starts.
        if (c.words.size() == 1) stopAbx();
        else startAbx(c.a, c.b, c.words.size() > 3 ? RefArgInt(c.words[3]) : 0);
    } else if (w == "guess") {
        abxGuess(c.words.size() > 1 ? c.a : -1);
    } else if (w == "x") {
        abxPress(2);
    } else if (w == "sync") {
        syncPicked(RefClamp(c.a, -1, 2));
    } else if (w == "match") {
        matchLevel();
    } else if (w == "skip") {
        skip(c.a, c.b > 0);
    } else if (w == "areset") {
        for (int side = 0; side < 3; ++side) resetAnalysis(side);
    } else if (w == "blind") {
        toggleBlind();
    } else if (w == "auto") {
        toggleAuto();
    } else if (w == "chan") {
        setChan(RefClamp(c.a, 0, 4), _band);
    } else if (w == "band") {
        setChan(_chan, RefClamp(c.a, 0, 3));
    } else if (w == "note") {
        saveNote();
    } else if (w == "menu") {
        // A side out of range is dropped, not clamped: sourceMenu indexes _slots and _menuIds with
        // it unchecked.
        if (c.a >= 0 && c.a <= 2) sourceMenu(c.a, reply);
    } else if (w == "pick") {
        pick(c.a, c.b);
    }
    // Whatever the word, the window and the plugin see the outcome at once.
    refresh();
}

// Row numbers tie this to pick: ids and texts grow in step, and the ids stay in _menuIds until the
// side's next menu replaces them, whoever asked.
void AppDelegate::sourceMenu(int side, int reply) {
    std::vector<std::string> ids, texts;
    int selected = -1;
    std::string current;
    const Slot* slot = side == 0 ? nullptr : &_slots[static_cast<std::size_t>(side - 1)];
    if (side == 0) {
        ids.push_back("");
        texts.push_back("Your DAW (the Tessaway Quorvel plugin)");
        current = _a.bundle();
        if (current.empty()) selected = 0;
    } else {
        current = slot->bundle();  // none for a file slot
    }

    std::vector<std::string> candidates = RefOpenApps();
    // An instance whose sibling closed stands where its application is offered.
    if (std::string app = AppOfInstance(current); app != current) {
        // The instance takes over its application's row, so the source is listed once and the
        // comparison with current below can select it.
        auto plain = std::find(candidates.begin(), candidates.end(), app);
        if (plain != candidates.end()) *plain = current;
    }
    // A current source missing from the open applications goes first, where the entry limit can't
    // cut it off.
    if (!current.empty() && std::find(candidates.begin(), candidates.end(), current) == candidates.end())
        candidates.insert(candidates.begin(), current);
    for (const std::string& b : candidates) {
        if (b == current) selected = static_cast<int>(ids.size());
        ids.push_back(b);
        std::string name = RefSourceName(b);
        texts.push_back(Running(b) ? name : name + kRefNotOpen);
        // The DAW row counts too: side A gets at most 13 applications, while B and C get up to 14
        // and then the file row.
        if (texts.size() >= kMenuEntries) break;
    }
    if (slot) {
        ids.push_back("file");
        texts.push_back("Audio File (WAV, MP3, AIFF…)…");
        if (slot->kind == Slot::kFile) selected = static_cast<int>(ids.size()) - 1;
    }
    _menuIds[static_cast<std::size_t>(side)] = ids;

    if (reply < 0) _ui->setMenu(side, selected, std::move(texts));
    else RefServer::send(reply, RefLineO(side, selected, texts));
}

// An index outside the side's last menu is ignored, as is any index before the first one. Side 2
// becomes slot 1, and a "file" row becomes an empty string, which sourcePicked takes as a request
// for the chooser.
void AppDelegate::pick(int side, int index) {
    if (side < 0 || side > 2 || index < 0) return;
    const std::vector<std::string>& ids = _menuIds[static_cast<std::size_t>(side)];
    if (static_cast<std::size_t>(index) >= ids.size()) return;
    std::string id = ids[static_cast<std::size_t>(index)];
    if (side == 0) pickAItem(id);
    else sourcePicked(side - 1, id == "file" ? std::string() : id);
}

// On air, the old source stops before the bundle changes and the new one starts after; the DAW's
// empty bundle starts nothing.
void AppDelegate::pickAItem(const std::string& bundle) {
    if (_side == 0) _a.setPlaying(false);
    _a.setBundle(bundle);
    storeABundle(bundle);
    if (_side == 0 && !bundle.empty()) _a.setPlaying(true);
}

void AppDelegate::sourcePicked(int index, const std::string& bundle) {
    if (index < 0 || index > 1) return;
    Slot& slot = _slots[static_cast<std::size_t>(index)];
    bool onAir = _side == index + 1;
    // The slot is left with its old source and entered again after the choice. A chosen file takes
    // effect in fileLoaded, which leaves, enters and saves for itself, so cancelling keeps the old
    // source.
    if (onAir) leaveSlot(&slot);
    if (!bundle.empty()) slot.chooseApp(bundle);
    else chooseFileFor(index);
    if (onAir) enterSlot(&slot);
    save();
}

}  // namespace qrvl
