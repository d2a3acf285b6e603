#include <glib.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <locale.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/Background.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/linux/CurlHttp.h"
#include "platform/linux/DesktopActions.h"
#include "platform/linux/FfmpegDecoder.h"
#include "platform/linux/GtkFileDialog.h"
#include "platform/linux/PipeWireOutput.h"
#include "platform/linux/GLibMainLoop.h"
#include "platform/linux/GtkApp.h"
#include "platform/linux/KeyFilePreferences.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "platform/linux/OffscreenShell.h"
#include "platform/linux/PipeWireCapture.h"
#include "platform/linux/DesktopHotKeys.h"
#include "platform/linux/RemoteCommands.h"
#include "sources/RefNowPlaying.h"
#include "ui/HostedPremView.h"

namespace {

// Ends the process at once, without the normal termination path: no
// settings are saved. Only async-signal-safe work happens here.
void QRVLSignal(int sig) {
    const char* message = "signal";
    if (sig == SIGTERM) message = "asked to quit (SIGTERM)";
    else if (sig == SIGHUP) message = "SIGHUP";
    else if (sig == SIGINT) message = "SIGINT";
    qrvl::QRVLQuitLogFromSignal(message);
    _exit(0);
}

// Screenshot mode: the window is drawn into images, so neither a display
// server nor the link, players or sound server are needed.
int runSnapshot(const qrvl::ViewFactory& makeView) {
    qrvl::GLibMainLoop loop;
    GMainLoop* main = g_main_loop_new(nullptr, FALSE);
    int status = 0;
    qrvl::OffscreenShell shell(makeView, [&](int s) {
        status = s;
        g_main_loop_quit(main);
    });
    qrvl::KeyFilePreferences prefs;
    qrvl::FfmpegDecoder decoder;  // QRVL_TESTFILES may load references
    qrvl::PipeWireAudio fileAudio;
    qrvl::AppDelegate::Platform platform {qrvl::systemClock(), loop, shell};
    platform.prefs = &prefs;
    platform.snapshot = &shell;
    platform.decoder = &decoder;
    platform.audio = &fileAudio;
    qrvl::AppDelegate delegate(platform);
    delegate.applicationDidFinishLaunching();
    g_main_loop_run(main);
    g_main_loop_unref(main);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Numbers on the link and in player scripts always use a decimal point.
    std::setlocale(LC_ALL, "C");
    if (locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) uselocale(c);

    // A remote command only hands its action to the running instance: no
    // window, no log line, no second program.
    std::vector<std::string> remote = qrvl::QRVLRemoteActions(argc, argv);
    if (!remote.empty()) return qrvl::QRVLSendRemote(remote);

    std::signal(SIGPIPE, SIG_IGN);
    qrvl::QRVLLogInit();  // the handler must find the log path ready
    struct sigaction sa {};
    sa.sa_handler = QRVLSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);

    // The view's actions that leave it: the desktop's sound settings,
    // starting and quitting programs.
    qrvl::ViewFactory makeView = qrvl::HostedPremView::factory(std::make_shared<qrvl::DesktopActions>());
    if (std::getenv("QRVL_SNAPSHOT")) {
        qrvl::QRVLQuitLog("started");
        return runSnapshot(makeView);
    }

    qrvl::GtkApp gtk(makeView);
    // Declared before the controller, which holds file players and chooser
    // callbacks: it goes first.
    qrvl::FfmpegDecoder decoder;
    qrvl::PipeWireAudio fileAudio;
    qrvl::GtkFileDialog files;
    std::unique_ptr<qrvl::PipeWireCapture> capture;  // made by the instance that runs
    qrvl::KeyFilePreferences prefs;
    qrvl::DesktopHotKeys hotKeys;
    qrvl::CurlHttp http;
    qrvl::AppDelegate::Platform platform {qrvl::systemClock(), gtk.loop(), gtk};
    platform.prefs = &prefs;
    platform.hotKeys = &hotKeys;
    platform.http = &http;
    platform.decoder = &decoder;
    platform.audio = &fileAudio;
    platform.files = &files;
    qrvl::AppDelegate delegate(platform);
    qrvl::gQRVLBackground = qrvl::QRVLHasBackgroundSwitch(argc, argv) ? 1 : 0;
    gtk.setActivationPolicy(!qrvl::gQRVLBackground);

    qrvl::GtkApp::Hooks hooks;
    hooks.launched = [&] {
        // Only the instance that runs logs its start and installs the
        // desktop services: a second launch just hands over to it. The
        // desktop services live as long as the process (the work queues may
        // still use them while it exits).
        qrvl::QRVLQuitLog("started");
        qrvl::Services& services = qrvl::QRVLServices();
        services.apps = new qrvl::LinuxApps();
        services.scripts = new qrvl::MprisBridge();
        services.nowPlaying = &qrvl::RefNowPlaying::shared();
        capture = std::make_unique<qrvl::PipeWireCapture>();
        // A new or vanished stream is handled at once, not at the next plan run.
        capture->setChangeListener([&] { gtk.loop().post([&] { delegate.applyMute(); }); });
        delegate.attachCapture(*capture);
        delegate.applicationDidFinishLaunching();
    };
    hooks.reopened = [&] { delegate.applicationShouldHandleReopen(); };
    hooks.terminating = [&] { delegate.applicationWillTerminate(); };
    hooks.checkUpdates = [&] { delegate.checkUpdatesNow(); };
    hooks.menuPick = [&](int tag) { delegate.menuPick(tag); };
    hooks.remote = [&](const std::string& action) { delegate.remoteCommand(action); };
    hooks.command = [&](const std::string& text) { delegate.handleCmd(text, qrvl::AppDelegate::kWindow); };
    gtk.run(argv[0], qrvl::gQRVLBackground != 0, std::move(hooks));
    return 0;
}
