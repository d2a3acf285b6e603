#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "link/RefClient.h"
#include "link/RefServer.h"
#include "platform/HotKeys.h"
#include "platform/MainLoop.h"
#include "sources/RefTrack.h"
#include "sources/Slot.h"
#include "tools/AbxSession.h"

struct AnaOut;

namespace qrvl {

class AppShell;
class AudioCapture;
class AudioDecoder;
class AudioOutputFactory;
class Clock;
class FileDialog;
class FilePlayer;
class HttpClient;
class Preferences;
class RefMuter;
class Snapshot;
class SnapshotHost;
class UpdateCheck;
class WorkQueue;
struct InboundLine;
struct RefState;

// The application controller. It owns the application state (fields with an
// underscore) and runs everything on the main thread, driven by the link's
// sockets (or a 20 ms pump where the loop cannot watch them) and its timers:
// the state publisher every 40 ms, and the reference poll every 250 ms while
// the window shows a player application.
class AppDelegate {
public:
    struct Platform {
        Clock& clock;
        MainLoop& loop;
        AppShell& shell;
        // Optional services: without them there are no settings, hot keys,
        // update checks or screenshots (the unit tests' usual setting).
        Preferences* prefs = nullptr;
        HotKeys* hotKeys = nullptr;
        HttpClient* http = nullptr;
        SnapshotHost* snapshot = nullptr;
        // Audio files as references: decoding, playback, the file chooser.
        AudioDecoder* decoder = nullptr;
        AudioOutputFactory* audio = nullptr;
        FileDialog* files = nullptr;
        // The sound server's capture of player applications.
        AudioCapture* capture = nullptr;
        // The draws of an ABX session's X; the system's generator without one.
        AbxPicks* picks = nullptr;
    };
    struct Options {
        int port = 9432;
        int portAttempts = 30;
        double portRetryDelay = 0.1;
        // Level notes reach the disk before they are announced; the fuzz
        // target, which writes thousands, turns this off.
        bool durableNotes = true;
    };
    // Where a command's answer goes: a plugin connection, or the window.
    static constexpr int kWindow = -1;

    explicit AppDelegate(Platform platform);
    AppDelegate(Platform platform, Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- lifecycle -----------------------------------------------------------
    void applicationDidFinishLaunching();
    // The sound server's capture, when it comes after construction (the
    // program connects only once it knows it is the instance that runs).
    void attachCapture(AudioCapture& capture);
    // The menu bar and the global hot keys.
    void menuPick(int tag);
    void hotKey(int id);
    // A remote command from another launch ("press-b", "match" …); false
    // for a name that is none.
    bool remoteCommand(const std::string& action);
    void checkUpdatesNow() { checkUpdates(true); }
    void checkUpdates(bool manual);
    // The user opened the program again (a second launch, the desktop's
    // launcher): leave helper and quiet mode and keep the window shown until
    // the plugin link has dropped once.
    bool applicationShouldHandleReopen();
    void applicationWillTerminate();

    // --- timers --------------------------------------------------------------
    void net();      // link pump
    void poll();     // reference poll
    void refresh();  // state publisher
    void quietTick(bool pluginAlive);

    // --- flash messages ------------------------------------------------------
    void flash(const std::string& text) { flash(text, 6.0); }
    void flash(const std::string& text, double seconds);

    // --- the plugin link -----------------------------------------------------
    // One complete line from a plugin connection.
    void dispatchLine(int fd, const char* line, std::size_t len);
    // The full state, in answer to one status line.
    void answerStatus(int fd);
    // One command from a plugin (reply = its descriptor) or the window (kWindow).
    void handleCmd(const std::string& text, int reply);

    // --- sides and slots -----------------------------------------------------
    Slot* active();  // the slot on air; none while A is on air
    Slot* shown();   // the slot on air, or B while A is on air
    Slot* slotOfSide(int side);  // B for 1, C for 2, none otherwise
    void pressButton(int index);
    int litButton() const;
    void setSide(int side);
    // A side whose slot has no source yet (nothing chosen, or its file still
    // loading) can't go on air or into a test: true, and the flash says why.
    bool refusedWithoutSource(int side);
    void enterSlot(Slot* slot);
    void leaveSlot(Slot* slot);
    void expectStart(const std::string& bundle);
    bool aIsApp() const;
    std::string titleOf(int side);

    // --- sources -------------------------------------------------------------
    // Builds the source menu for a side and answers it.
    void sourceMenu(int side, int reply);
    void pick(int side, int index);
    void pickAItem(const std::string& bundle);
    void sourcePicked(int index, const std::string& bundle);  // empty bundle: an audio file

    // --- seeking, skipping, loops, sync --------------------------------------
    void seekSlot(int index, double seconds);
    void skip(int side, bool next);
    void setLoopSlot(int index, bool on, double from, double to);
    void syncPicked(int leader);
    double posOfSide(int side);
    void moveSide(int side, double x);
    static double syncTarget(double x, double len, bool on, double a, double b);

    // --- listening and tools -------------------------------------------------
    void setChan(int chan, int band);
    void toggleMono();
    void toggleBlind();
    void toggleAuto();
    void autoTick();

    // --- ABX sessions ---------------------------------------------------------
    // Tiles 0, 1, 2 are the first side, the second and X while one runs.
    void startAbx(int first, int second, int trials);
    void stopAbx();
    void abxGuess(int guess);  // 0: X is the first, 1: the second
    void abxPress(int tile);
    // Restores the tools, writes the note and shows the result (`shown`:
    // also in the file manager).
    void finishAbx(bool shown = true);
    // Overwrites what the record must not show while a session runs.
    void abxHide(RefClient& ui);
    AbxPicks& abxPicks();

    // --- levels --------------------------------------------------------------
    double lufsOf(int side) const;
    int anaRef();
    double rawLufs(int side);
    bool measured(int side) const;
    // The side's "Y" line for the link, cut to fit `size`; its length.
    std::size_t analysisLine(char* buf, std::size_t size, int side);
    // The reference poll's results, back on the main thread.
    void pollDone(int index, const std::string& bundle, const RefState& st, const std::string& trackId);

    // --- completed by later work (each returns the value of "nothing known") --
    void applyMute();                               // mute plan
    void pinInstances();
    bool appGone(const Slot& s) const;              // a player application chosen but not running
    void watchSoundServer();                        // notices the sound server leaving and coming back
    void reopenFileStreams();                       // file players get new streams once it is back
    void togglePlay(int side);                      // play/pause press
    void pressTick();                               // press state machine
    void matchLevel();                              // Match Level on/off
    void applyMatch();                              // matching gains
    void matchSummary();                            // recomputes _matchText
    void holdLufs();                                // held loudness per song
    void resetAnalysis(int side);
    double rawDb(Slot* slot, std::array<double, 3>& bands);  // -200
    float refLevel();                               // 0
    RefClient::AnaValues analysisOf(int side);      // every value -200, not valid
    const AnaOut* liveAnalysisOf(int side);         // none
    void resetLiveAnalysis(const std::string& bundle);
    float tapPeakOf(const std::string& bundle);     // 0: no tap
    bool tapLevels(const std::string& bundle, double& full, std::array<double, 3>& bands);  // false: no tap
    void setTapGain(const std::string& bundle, float linear);
    void saveNote();
    // "qrvl.notes": level notes are written here, off the main thread; only
    // the newest waits. Made at the first note.
    std::unique_ptr<WorkQueue> _noteQ;
    // Writes a note on the notes' queue and hands the written path (empty
    // when it failed) to `done` on the main thread. Notes with the same
    // non-empty `latestKey` are coalesced: only the newest is written.
    void writeNote(const std::string& folder, const std::string& name, const std::string& text,
                   const std::string& latestKey, std::function<void(AppDelegate&, const std::string&)> done);
    std::string noteName(int side);  // a side's source as notes name it
    void chooseFileFor(int index);
    // Decodes the file for slot `index` on a worker of the slot's own and
    // puts it in the slot when it is ready, unless the slot was given
    // something else meanwhile; a failure is flashed. `remember`: the user
    // chose it, so the settings are saved once it is in.
    void loadFile(const std::string& path, int index, bool remember);
    void fileLoaded(const std::string& path, int index, unsigned seq, bool remember, std::shared_ptr<FilePlayer> player,
                    std::string error);
    // Loads started and not yet in their slot or dropped.
    int filesLoading() const { return _filesLoading; }
    void storeABundle(const std::string& bundle);  // settings key "ABundle"; empty removes it
    void save();                                    // the settings store

    // --- state ---------------------------------------------------------------
    double now() const;

    bool _quiet = false;
    bool _forceShow = false;
    double _startedAt = 0;
    double _lastPlugin = 0;
    std::string _flashText;
    double _flashUntil = 0;
    int _side = 0;
    std::array<Slot, 2> _slots;
    RefTrack _a;
    std::array<double, 3> _held {-200.0, -200.0, -200.0};
    std::array<int, 3> _heldTicks {0, 0, 0};
    int _syncLead = -1;
    bool _blind = false;
    std::array<int, 3> _map {0, 1, 2};
    bool _mono = false;
    int _chan = 0;
    int _band = 0;
    double _mixDb = -200.0;
    std::array<double, 3> _mixBand {-200.0, -200.0, -200.0};
    RefServer _srv;
    std::shared_ptr<RefClient> _ui;

    // the link
    std::map<std::string, int> _seqs;  // press counter per connection descriptor
    int _dawFd = 0;
    double _dawFdAt = 0;
    double _dawPos = 0;
    bool _dawPlay = false;
    double _pluginLufs = -200.0;  // no level until a plugin reports one
    int _titleTick = 0;
    int _unreadable = 0;  // unreadable lines seen; the first five are logged
    std::array<std::vector<std::string>, 3> _menuIds;

    // switching
    std::string _startAskedFor;
    double _startAskedAt = 0;

    // the publisher
    int _uiSeq = 0;
    int _aTick = 0;

    // tools and levels
    bool _matchOn = false;
    int _matchTick = 0;
    double _aGainDb = 0;
    std::string _matchText;
    bool _autoOn = false;
    double _autoAt = 0;
    AbxSession _abx;
    int _abxTile = 0;  // the tile pressed last in the session
    bool _abxMatchWas = false, _abxAutoWas = false;
    std::unique_ptr<AbxPicks> _ownPicks;
    int _capBlocked = 0;
    bool _soundDown = false;     // the sound server is gone (or never was there)
    double _soundDownAt = 0;     // since then: the clocks stand still at this time
    bool _soundSeen = false;     // it was there once in this run
    int _anaRef = 0;
    std::array<std::string, 3> _heldKey;           // the song each held value belongs to
    std::array<RefClient::AnaValues, 3> _anaHeld;  // last analysis seen on air, per side

    // the reference poll
    bool _pollBusy = false;
    double _noInfoSince = 0;
    std::set<std::string> _noInfoWarned;
    std::string _noInfoFor;  // the application _noInfoSince is about

    // --- capture engine, mute plan and play/pause presses -------------------
    std::unique_ptr<RefMuter> _muter;  // none without a sound server to capture from
    double _playingSince = 0;          // the on-air reference has played since then; 0 unset
    double _brokenSince = 0;           // its capture has failed since then; 0 unset
    std::string _pressB;               // application of the current press
    bool _pressPending = false;
    int _pressCount = 0;
    double _pressLast = 0;
    bool _pressHeard = false;
    bool _pressWant = false;
    double _pressAt = 0;
    int _pressSends = 0;
    bool _pressChecked = true;
    void pressApp(const std::string& bundle);
    bool heard(const std::string& bundle);  // its tap's peak hold is at least 0.001

    std::unique_ptr<UpdateCheck> _upd;
    std::unique_ptr<Snapshot> _snap;

    bool serverStarted() const { return _serverStarted; }
    int portAttemptsMade() const { return _portAttempts; }

private:
    void buildWindow();
    void startServer();
    void serverReady();
    void installTimers();
    void syncPollTimer();
    void testHooks();
    void startSnapshot();
    void keysSettled(const HotKeys::Bound& bound);
    void handleStatus(int fd, const InboundLine& l);
    bool pluginAlive() const;

    Platform p_;
    Options options_;
    // Callbacks handed to the record hold this weakly: the view may outlive us.
    std::shared_ptr<AppDelegate*> self_;
    bool launched_ = false;
    bool terminated_ = false;
    bool _serverStarted = false;
    int _portAttempts = 0;
    MainLoop::TimerId netTimer_ = 0, pollTimer_ = 0, refreshTimer_ = 0, retryTimer_ = 0;
    // The link is served when a socket has something to read, not on a
    // timer, where the main loop can watch descriptors: the listener's watch
    // and one per connection, kept in step with the server's list.
    MainLoop::TimerId listenWatch_ = 0;
    std::map<int, MainLoop::TimerId> connWatches_;
    void syncWatches();
    // A connection's socket is readable: that connection alone is served.
    void serveConn(int fd);
    // The answer to a status line, built here line by line and sent at once;
    // kept, so that its buffer is reused.
    std::string answer_;
    int _filesLoading = 0;
    // Decoding, one queue per slot so that B and C load side by side. Last,
    // so that they stop (finishing the file in progress) before anything
    // their tasks reach goes.
    std::array<std::unique_ptr<WorkQueue>, 2> fileQueues_;
};

}  // namespace qrvl
