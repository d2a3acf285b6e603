#include <clocale>
#include <csignal>
#include <locale.h>
#include <unistd.h>

#include "app/AppDelegate.h"
#include "app/Background.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/Services.h"
#include "platform/linux/GtkApp.h"
#include "platform/linux/LinuxApps.h"
#include "platform/linux/MprisBridge.h"
#include "sources/RefNowPlaying.h"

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

}  // namespace

int main(int argc, char** argv) {
    // Numbers on the link and in player scripts always use a decimal point.
    std::setlocale(LC_ALL, "C");
    if (locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) uselocale(c);

    std::signal(SIGPIPE, SIG_IGN);
    qrvl::QRVLLogInit();  // the handler must find the log path ready
    struct sigaction sa {};
    sa.sa_handler = QRVLSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);

    qrvl::QRVLQuitLog("started");

    qrvl::GtkApp gtk;
    qrvl::AppDelegate delegate({qrvl::systemClock(), gtk.loop(), gtk});
    qrvl::gQRVLBackground = qrvl::QRVLHasBackgroundSwitch(argc, argv) ? 1 : 0;
    gtk.setActivationPolicy(!qrvl::gQRVLBackground);

    qrvl::GtkApp::Hooks hooks;
    hooks.launched = [&] {
        // Only the instance that runs installs the desktop services: a
        // second launch just hands over to it. They live as long as the
        // process (the work queues may still use them while it exits).
        qrvl::Services& services = qrvl::QRVLServices();
        services.apps = new qrvl::LinuxApps();
        services.scripts = new qrvl::MprisBridge();
        services.nowPlaying = &qrvl::RefNowPlaying::shared();
        delegate.applicationDidFinishLaunching();
    };
    hooks.reopened = [&] { delegate.applicationShouldHandleReopen(); };
    hooks.terminating = [&] { delegate.applicationWillTerminate(); };
    gtk.run(argv[0], qrvl::gQRVLBackground != 0, std::move(hooks));
    return 0;
}
