#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include "link/RefServer.h"
#include "platform/MainLoop.h"

namespace qrvl {

class AppShell;
class Clock;
class RefClient;

// The application controller. It owns the application state (fields with an
// underscore) and runs everything on the main thread, driven by the timers it
// installs at launch: the link pump every 20 ms, the reference poll every
// 250 ms and the state publisher every 40 ms.
class AppDelegate {
public:
    struct Platform {
        Clock& clock;
        MainLoop& loop;
        AppShell& shell;
    };
    struct Options {
        int port = 9432;
        int portAttempts = 30;
        double portRetryDelay = 0.1;
    };

    explicit AppDelegate(Platform platform);
    AppDelegate(Platform platform, Options options);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- lifecycle -----------------------------------------------------------
    void applicationDidFinishLaunching();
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

    // One complete line from a plugin connection.
    void dispatchLine(int fd, const char* line, std::size_t len);

    // --- state ---------------------------------------------------------------
    double now() const;

    bool _quiet = false;
    bool _forceShow = false;
    double _startedAt = 0;
    double _lastPlugin = 0;
    std::string _flashText;
    double _flashUntil = 0;
    int _side = 0;
    std::array<double, 3> _held {-200.0, -200.0, -200.0};
    int _syncLead = -1;
    bool _blind = false;
    std::array<int, 3> _map {0, 1, 2};
    bool _mono = false;
    double _mixDb = -200.0;
    std::array<double, 3> _mixBand {-200.0, -200.0, -200.0};
    RefServer _srv;
    std::shared_ptr<RefClient> _ui;

    bool serverStarted() const { return _serverStarted; }
    int portAttemptsMade() const { return _portAttempts; }

private:
    void buildWindow();
    void startServer();
    void serverReady();
    void installTimers();

    Platform p_;
    Options options_;
    bool launched_ = false;
    bool terminated_ = false;
    bool _serverStarted = false;
    int _portAttempts = 0;
    MainLoop::TimerId netTimer_ = 0, pollTimer_ = 0, refreshTimer_ = 0, retryTimer_ = 0;
};

}  // namespace qrvl
