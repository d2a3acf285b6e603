#include "app/AppDelegate.h"

#include "app/Background.h"
#include "app/Timing.h"
#include "link/RefClient.h"
#include "platform/AppShell.h"
#include "platform/Clock.h"
#include "platform/Log.h"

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
    : _a(platform.clock, platform.loop), p_(platform), options_(options), self_(std::make_shared<AppDelegate*>(this)) {}

AppDelegate::~AppDelegate() {
    for (MainLoop::TimerId id : {netTimer_, pollTimer_, refreshTimer_, retryTimer_})
        if (id) p_.loop.cancel(id);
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
    // Side A starts as the DAW until the settings store names an application.
    _a.init();

    buildWindow();
    startServer();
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
    refresh();
}

void AppDelegate::installTimers() {
    netTimer_ = p_.loop.every(0.02, [this] { net(); });
    pollTimer_ = p_.loop.every(0.25, [this] { poll(); });
    refreshTimer_ = p_.loop.every(0.04, [this] { refresh(); });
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
    QRVLQuitLog("quit normally (Quit menu, ⌘Q or the system)");
}

void AppDelegate::net() {
    _srv.pump([this](int fd, const char* line, std::size_t len) { dispatchLine(fd, line, len); });
}

void AppDelegate::poll() {}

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
