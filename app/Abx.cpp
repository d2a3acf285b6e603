// ABX sessions: two sides, a hidden X drawn anew for every trial, answers
// scored against it, and a note of the whole session. While one runs the
// tiles are the first, the second and X; nothing the window or the plugin
// is shown may tell which side X stands for.

#include <ctime>

#include "app/AppDelegate.h"
#include "platform/AppShell.h"
#include "platform/Log.h"
#include "tools/LevelNote.h"

namespace qrvl {
namespace {

const char* letter(int side) { return side == 0 ? "A" : side == 1 ? "B" : "C"; }

}  // namespace

AbxPicks& AppDelegate::abxPicks() {
    if (p_.picks) return *p_.picks;
    if (!_ownPicks) _ownPicks = std::make_unique<SystemPicks>();
    return *_ownPicks;
}

void AppDelegate::startAbx(int first, int second, int trials) {
    if (first < 0 || first > 2 || second < 0 || second > 2 || first == second) {
        flash("Choose two different sides for the ABX test: A and B, A and C, or B and C.");
        return;
    }
    for (int side : {first, second})
        if (refusedWithoutSource(side)) return;
    if (_blind) {
        flash("End the blind test first: the ABX test hides the sides itself.");
        return;
    }
    // The test plays both at the same loudness, so both must be measured.
    if (!measured(first) || !measured(second)) {
        flash(std::string("Play ") + letter(first) + " and " + letter(second) +
                  " for about 5 seconds each first, so the test can play them at the same loudness.",
              8.0);
        return;
    }
    if (_abx.running()) finishAbx();  // a new session replaces the old one, which keeps its note
    _abxMatchWas = _matchOn;
    _abxAutoWas = _autoOn;
    _autoOn = false;
    if (!_matchOn) matchLevel();
    _abx.start(first, second, trials > 0 ? trials : AbxSession::kDefaultTrials, now(), abxPicks());
    char line[96];
    std::snprintf(line, sizeof line, "abx: %s against %s, %d trials", letter(first), letter(second), _abx.trials());
    RefMuteLog(line);
    abxPress(0);
}

void AppDelegate::stopAbx() {
    if (_abx.running()) finishAbx();
}

void AppDelegate::abxGuess(int guess) {
    if (!_abx.running() || (guess != 0 && guess != 1)) return;
    if (_abx.answer(guess, now(), abxPicks())) finishAbx();
    else abxPress(0);  // every trial starts from the first
}

void AppDelegate::abxPress(int tile) {
    if (!_abx.running() || tile < 0 || tile > 2) return;
    const int side = _abx.tileSide(tile);
    // Every press sounds alike: the side comes in where the sound on air
    // stands, also when it is already on air (it is then moved to where it
    // is), so a press that changes nothing cannot be told from one that does.
    // A side outside the test (on air when it starts) sets no position.
    const bool inTest = _side == _abx.first() || _side == _abx.second();
    if (_syncLead < 0 && inTest) moveSide(side, posOfSide(_side));
    if (side != _side) setSide(side);
    if (_side == side) _abxTile = tile;
    refresh();
}

void AppDelegate::finishAbx(bool shown) {
    const AbxSession s = _abx;
    _abx.stop();
    AbxNote note;  // the gains as the test played them, before matching is restored
    const int sides[2] = {s.first(), s.second()};
    for (int i = 0; i < 2; ++i) {
        note.names[i] = noteName(sides[i]);
        const Slot* slot = slotOfSide(sides[i]);
        note.gainDb[i] = slot ? slot->gainDb : _aGainDb;
    }
    // Switching matching off has a message of its own: the result replaces it.
    if (!_abxMatchWas && _matchOn) matchLevel();
    if (s.answered() == 0) {
        flash("ABX test stopped before the first answer.");
    } else {
        std::string stamp = AbxNote::stamp(static_cast<std::time_t>(now()));
        std::string result = RefAbxResult(s.right(), s.answered());
        RefMuteLog("abx: " + result);
        flash(result, 15.0);
        writeNote(LevelNote::folder(), "ABX " + stamp, note.text(s, stamp), {},
                  [result, shown](AppDelegate& d, const std::string& path) {
                      if (path.empty())
                          d.flash(result + " · couldn't save the note.", 15.0);
                      else if (shown)
                          d.p_.shell.revealFile(path);
                  });
    }
    _autoOn = _abxAutoWas;
    _autoAt = now();
    refresh();
}

void AppDelegate::abxHide(RefClient& ui) {
    ui.airSide.store(-1);
    ui.blind.store(true);
    ui.abxOn.store(true);
    ui.abxFirst.store(_abx.first());
    ui.abxSecond.store(_abx.second());
    ui.abxTrials.store(_abx.trials());
    ui.abxDone.store(_abx.answered());
    ui.abxRight.store(_abx.right());
    // Positions, lengths and play states differ between the sides (the one
    // off air stands still), and so do all levels.
    ui.aPos.store(0);
    ui.aPlaying.store(false);
    ui.aPosKnown.store(false);
    ui.aDur.store(0);
    ui.refPos.store(-1);
    ui.refLen.store(0);
    ui.refPlaying.store(false);
    for (int i = 0; i < 2; ++i) {
        ui.slotPos[i].store(-1);
        ui.slotLen[i].store(0);
        ui.dawMeter[i].store(-200.0f);
    }
    ui.aPeak.store(0);
    ui.refLevel.store(0);
    ui.refDb.store(-200);
    ui.mixDb.store(-200);
    for (int i = 0; i < 3; ++i) {
        ui.refBand[i].store(-200);
        ui.mixBand[i].store(-200);
        ui.lufs[i].store(-200);
    }
    for (RefClient::Ana& a : ui.ana) a.store(RefClient::AnaValues());
    ui.anaRef.store(1);  // the analysis reference follows the side on air
    std::lock_guard<std::mutex> g(ui.lock);
    ui.refDisplay = "?";
    ui.diagText.clear();
    for (int i = 0; i < 3; ++i) {
        ui.slotName[i] = "?";
        ui.slotTitle[i].clear();
    }
}

}  // namespace qrvl
