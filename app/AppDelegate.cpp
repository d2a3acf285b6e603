#include "app/AppDelegate.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/Background.h"
#include "app/Snapshot.h"
#include "app/Timing.h"
#include "app/UpdateCheck.h"
#include "audio/RefMuter.h"
#include "link/RefClient.h"
#include "platform/AppShell.h"
#include "platform/Clock.h"
#include "platform/HotKeys.h"
#include "platform/Log.h"
#include "platform/Preferences.h"
#include "platform/SnapshotHost.h"
#include "platform/WorkQueue.h"
#include "qrvl/BuildInfo.h"

namespace qrvl {

namespace {
// After this much silence from every plugin the window comes back (or the
// helper quits) ...
constexpr double kPluginGone = 4.0;
// ... but never this soon after the window was built, so that a plugin that
// started the helper has time to connect.
constexpr double kStartGrace = 12.0;
}  // namespace

AppDelegate::AppDelegate(Platform platform) : AppDelegate(platform, Options {}) {}

AppDelegate::AppDelegate(Platform platform, Options options)
    : _a(platform.clock, platform.loop), p_(platform), options_(options), self_(std::make_shared<AppDelegate*>(this)) {
    if (p_.http && p_.prefs)
        _upd = std::make_unique<UpdateCheck>(*p_.http, *p_.prefs, p_.shell, p_.loop,
                                             UpdateCheck::Options {QRVL_UPDATE_URL, 15.0});
    if (p_.capture) attachCapture(*p_.capture);
}

void AppDelegate::attachCapture(AudioCapture& capture) {
    if (!_muter) _muter = std::make_unique<RefMuter>(capture, p_.clock);
}

AppDelegate::~AppDelegate() {
    if (_noteQ) _noteQ->drain();  // a note asked for is written, even at the end
    for (MainLoop::TimerId id : {netTimer_, pollTimer_, refreshTimer_, retryTimer_, listenWatch_})
        if (id) p_.loop.cancel(id);
    for (auto& [fd, id] : connWatches_) p_.loop.cancel(id);
}

double AppDelegate::now() const { return p_.clock.now(); }

void AppDelegate::applicationDidFinishLaunching() {
    if (launched_) return;
    launched_ = true;

    _held = {-200.0, -200.0, -200.0};
    _syncLead = -1;
    _side = 0;
    _blind = false;
    _mono = false;
    _map = {0, 1, 2};
    _mixDb = -200.0;
    _mixBand = {-200.0, -200.0, -200.0};
    _chan = 0;
    _band = 0;

    // Both references start empty, at unity gain.
    for (Slot& s : _slots) {
        s = Slot {};
        s.kind = Slot::kNone;
        s.gainDb = 0;
        s.lastPos = 0;
    }
    // Update checks: 4 s after start, then every 6 hours.
    if (_upd) {
        p_.loop.after(4.0, [this] { checkUpdates(false); });
        p_.loop.every(21600.0, [this] { checkUpdates(false); });
    }

    // Side A is the DAW unless the settings name a player application.
    _a.init();
    if (p_.prefs)
        if (std::optional<std::string> a = p_.prefs->getString("ABundle")) _a.setBundle(*a);

    buildWindow();
    testHooks();
    if (std::getenv("QRVL_SNAPSHOT")) {
        startSnapshot();
        return;  // no link, no timers, no hot keys
    }
    startServer();
}

// Developers' start-up hooks: references preloaded into B and C.
void AppDelegate::testHooks() {
    if (const char* apps = std::getenv("QRVL_TESTAPPS")) {
        std::string list = apps;
        std::size_t bar = list.find('|');
        std::string entries[2] = {list.substr(0, bar), bar == std::string::npos ? "" : list.substr(bar + 1)};
        for (int i = 0; i < 2; ++i) {
            if (entries[i].empty()) continue;
            _slots[i].kind = Slot::kApp;
            _slots[i].app = entries[i];
        }
        p_.loop.after(2.0, [this] { pressButton(1); });
    }
    if (const char* files = std::getenv("QRVL_TESTFILES")) {
        std::string list = files;
        std::size_t bar = list.find('|');
        std::string entries[2] = {list.substr(0, bar), bar == std::string::npos ? "" : list.substr(bar + 1)};
        for (int i = 0; i < 2; ++i)
            if (!entries[i].empty()) loadFile(entries[i], i, false);
    }
}

void AppDelegate::startSnapshot() {
    refresh();
    SnapshotHost* host = p_.snapshot;
    if (!host) return;
    Snapshot::Hooks h;
    h.refresh = [this] { refresh(); };
    h.redraw = [host] { host->redraw(); };
    h.click = [host](double x, double y) { host->click(x, y); };
    h.setContentSize = [host](double w, double hh) { host->setContentSize(w, hh); };
    h.contentSize = [host](double& w, double& hh) { host->contentSize(w, hh); };
    h.hitReport = [host](double x, double y) { return host->hitReport(x, y); };
    h.writePng = [host](const std::string& path) { return host->writePng(path); };
    h.exit = [host](int status) { host->finish(status); };
    _snap = std::make_unique<Snapshot>(_ui, p_.loop, std::move(h));
    p_.loop.after(1.0, [this] { _snap->run(); });
}

void AppDelegate::menuPick(int tag) { pressButton(tag); }

void AppDelegate::hotKey(int id) {
    switch (id) {
    case 1: pressButton(0); break;
    case 2: pressButton(1); break;
    case 3: pressButton(2); break;
    case 4: toggleMono(); break;
    case 5:  // A <-> B; from C back to A; in an ABX session the first <-> the second
        if (_abx.running()) pressButton(_abxTile == 0 ? 1 : 0);
        else pressButton(_side == 0 ? 1 : 0);
        break;
    default: break;
    }
}

bool AppDelegate::remoteCommand(const std::string& action) {
    if (action == "press-a") pressButton(0);
    else if (action == "press-b") pressButton(1);
    else if (action == "press-c") pressButton(2);
    else if (action == "toggle-ab") hotKey(5);
    else if (action == "mono") toggleMono();
    // The tools as their tiles in the view ask for them.
    else if (action == "match" || action == "blind" || action == "auto" || action == "note") handleCmd(action, kWindow);
    else return false;
    return true;
}

namespace {

const char* const kActionNames[5] = {"A", "B", "C", "Mono", "A/B"};

// "Ctrl+Alt+1 / 2 / 3 switch A / B / C from any app" from the keys the
// desktop shows for sides A, B and C; keys without a common modifier part
// are listed whole.
std::string keysHintOf(const HotKeys::Bound& b) {
    std::vector<int> sides;
    for (int i = 0; i < 3; ++i)
        if (!b.triggers[i].empty()) sides.push_back(i);
    if (sides.empty()) {
        if (b.triggers[4].empty()) return {};
        return b.triggers[4] + " switches between A and B from any app";
    }
    // The shared modifiers, up to the last '+' all of them have in common.
    std::string prefix = b.triggers[sides[0]];
    for (int i : sides) {
        std::size_t n = 0;
        while (n < prefix.size() && n < b.triggers[i].size() && prefix[n] == b.triggers[i][n]) ++n;
        prefix.resize(n);
    }
    prefix.resize(prefix.rfind('+') == std::string::npos ? 0 : prefix.rfind('+') + 1);
    if (sides.size() == 1) prefix.clear();
    std::string keys, names;
    for (int i : sides) {
        keys += (keys.empty() ? b.triggers[i] : " / " + b.triggers[i].substr(prefix.size()));
        names += (names.empty() ? "" : " / ") + std::string(kActionNames[i]);
    }
    return keys + (sides.size() == 1 ? " switches to " : " switch ") + names + " from any app";
}

}  // namespace

void AppDelegate::keysSettled(const HotKeys::Bound& bound) {
    std::string hint;
    if (bound.kind == HotKeys::Kind::None) {
        RefMuteLog("hot keys: no global shortcuts on this desktop; bind the remote commands (tessaway-quorvel "
                   "--press-a, --press-b, --press-c, --mono, --toggle-ab) as custom shortcuts in its keyboard settings");
        hint = "Bind keys to tessaway-quorvel --press-a / -b / -c in your keyboard settings";
    } else {
        std::string keys;
        for (int i = 0; i < 5; ++i)
            keys += std::string(i ? ", " : "") + kActionNames[i] + " " +
                    (bound.triggers[i].empty() ? std::string("none") : bound.triggers[i]);
        RefMuteLog(std::string(bound.kind == HotKeys::Kind::Portal ? "hot keys: from the desktop's shortcuts portal: "
                                                                   : "hot keys: grabbed on the X display: ") +
                   keys);
        hint = keysHintOf(bound);
    }
    if (_ui) _ui->set(&RefClient::keysHint, hint);
}

void AppDelegate::checkUpdates(bool manual) {
    if (_upd) _upd->check(manual);
}

void AppDelegate::buildWindow() {
    _ui = std::make_shared<RefClient>();
    _ui->linkUp.store(0);
    p_.shell.buildWindow(_ui);
    _startedAt = now();
    if (gQRVLBackground) {
        _quiet = true;
    } else {
        p_.shell.showWindow();
    }
}

// Another copy of the program may still be letting go of the port, so the
// bind is retried for about three seconds before giving up. The retries are
// timer-driven, which keeps the window responsive meanwhile.
void AppDelegate::startServer() {
    retryTimer_ = 0;
    ++_portAttempts;
    if (_srv.start(options_.port)) {
        serverReady();
        return;
    }
    if (_portAttempts < options_.portAttempts) {
        retryTimer_ = p_.loop.after(options_.portRetryDelay, [this] { startServer(); });
        return;
    }
    p_.shell.alert("Tessaway Quorvel is already open.", [this] { p_.shell.terminate(); });
}

void AppDelegate::serverReady() {
    _serverStarted = true;
    installTimers();
    if (p_.hotKeys)
        p_.hotKeys->registerKeys([this](int id) { hotKey(id); },
                                 [this](const HotKeys::Bound& bound) { keysSettled(bound); });
    refresh();
}

void AppDelegate::installTimers() {
    // A line is served as soon as it arrives, well within the 20 ms of the
    // polled pump, and an idle link costs no wake-ups; a loop that cannot
    // watch sockets gets the 20 ms pump.
    listenWatch_ = p_.loop.watchReadable(_srv.listenFd, [this] { net(); });
    if (!listenWatch_) netTimer_ = p_.loop.every(0.02, [this] { net(); });
    refreshTimer_ = p_.loop.every(0.04, [this] { refresh(); });
    syncPollTimer();
}

// The reference poll reads a player application; while the window shows a
// file or nothing it has nothing to read, and its timer would only wake the
// program four times a second. The publisher, which follows every change of
// side and source, starts it again when there is.
void AppDelegate::syncPollTimer() {
    if (!_serverStarted) return;
    const Slot* s = shown();
    const bool want = s->kind != Slot::kFile && s->kind != Slot::kNone;
    if (want && !pollTimer_) {
        pollTimer_ = p_.loop.every(0.25, [this] { poll(); });
    } else if (!want && pollTimer_) {
        p_.loop.cancel(pollTimer_);
        pollTimer_ = 0;
    }
}

bool AppDelegate::applicationShouldHandleReopen() {
    gQRVLBackground = 0;
    _quiet = false;
    _forceShow = true;
    p_.shell.setActivationPolicy(true);
    p_.shell.showWindow();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    QRVLQuitLog("quit normally (Quit menu, Ctrl+Q or the system)");
    // A test still running keeps the trials answered so far, and the
    // settings keep Match Level's gains as they were before it.
    if (_abx.running()) finishAbx(false);
    if (_noteQ) _noteQ->drain();
    save();
    if (p_.prefs) p_.prefs->flush();
}

void AppDelegate::net() {
    _srv.pump([this](int fd, const char* line, std::size_t len) { dispatchLine(fd, line, len); });
    if (listenWatch_) syncWatches();
}

void AppDelegate::serveConn(int fd) {
    _srv.serve(fd, [this](int from, const char* line, std::size_t len) { dispatchLine(from, line, len); });
    syncWatches();
}

void AppDelegate::syncWatches() {
    // Nothing opened or closed: the usual case, settled without building anything.
    bool same = connWatches_.size() == _srv.conns.size();
    for (std::size_t i = 0; same && i < _srv.conns.size(); ++i) same = connWatches_.count(_srv.conns[i].fd) != 0;
    if (same) return;
    std::map<int, MainLoop::TimerId> keep;
    for (const RefServer::C& c : _srv.conns) {
        auto it = connWatches_.find(c.fd);
        if (it != connWatches_.end()) {
            keep.insert(*it);
            connWatches_.erase(it);
        } else if (MainLoop::TimerId id = p_.loop.watchReadable(c.fd, [this, fd = c.fd] { serveConn(fd); })) {
            keep.emplace(c.fd, id);
        }
    }
    for (auto& [fd, id] : connWatches_) p_.loop.cancel(id);  // closed in this run
    connWatches_.swap(keep);
}

void AppDelegate::quietTick(bool pluginAlive) {
    double t = now();
    if (pluginAlive) {
        if (!_quiet && !_forceShow) {
            _quiet = true;
            p_.shell.hideWindow();
            p_.shell.setActivationPolicy(false);
        }
        return;
    }
    if (t - _lastPlugin > kPluginGone && t - _startedAt > kStartGrace) {
        if (gQRVLBackground) {
            QRVLQuitLog("the plugin went away: its helper quits");
            p_.shell.terminate();
        } else if (_quiet) {
            _quiet = false;
            p_.shell.setActivationPolicy(true);
            p_.shell.showWindow();
        }
    }
    _forceShow = false;
}

void AppDelegate::flash(const std::string& text, double seconds) {
    _flashText = text;
    _flashUntil = now() + seconds;
}

}  // namespace qrvl
