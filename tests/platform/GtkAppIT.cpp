// The application shell's window on an X display of the test's own, with
// openbox managing it as a desktop would: a minimised window is not a
// visible one, so an automatic update check keeps its alert until the user
// can see it.

#include <gtest/gtest.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/RefClient.h"
#include "platform/linux/GtkApp.h"
#include "support/Desktop.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

TEST(GtkAppWindow, AMinimisedWindowIsNotVisible) {
    QRVL_REQUIRE_DESKTOP();
    test::TempHome home;
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    std::map<std::string, std::string> env = test::currentEnvironment();
    env["DISPLAY"] = display.name();
    test::Process wm({"openbox"}, env, (home.dir / "openbox.out").string());
    const std::string x = "DISPLAY=" + display.name() + " ";
    ASSERT_TRUE(test::waitUntil(20, [&] {
        return test::shellOutput(x + "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
               std::string::npos;
    })) << "openbox: " << test::shellOutput("cat '" + (home.dir / "openbox.out").string() + "'");
    ::setenv("DISPLAY", display.name().c_str(), 1);
    // No session bus: this process is the only instance whatever else runs.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home.dir / "no-bus").string()).c_str(), 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);

    GtkApp app;
    std::vector<std::string> seen;
    int step = 0;
    double until = 0;
    auto now = [] { return g_get_monotonic_time() / 1e6; };
    std::function<gboolean()> poll = [&]() -> gboolean {
        const bool visible = app.windowVisible();
        const std::string self = x + "xdotool search --onlyvisible --pid " + std::to_string(::getpid());
        const std::string id = visible ? test::shellOutput(self + " 2>/dev/null") : std::string();
        if (step == 0 && !id.empty()) {
            seen.push_back("shown");
            // What the title bar's button does: ask the window manager.
            test::shellOutput(x + "xdotool windowminimize " + id.substr(0, id.find('\n')));
            step = 1;
            until = now() + 5;
        } else if (step == 1 && !visible) {
            seen.push_back("minimised: not visible");
            app.showWindow();
            step = 2;
            until = now() + 5;
        } else if (step == 2 && visible) {
            seen.push_back("shown again");
            step = 3;
        }
        if (step == 3 || (until > 0 && now() > until)) {
            app.terminate();
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    };
    GtkApp::Hooks hooks;
    hooks.launched = [&] {
        app.buildWindow(std::make_shared<RefClient>());
        app.showWindow();
        until = now() + 10;
        g_timeout_add(100, +[](gpointer p) { return (*static_cast<std::function<gboolean()>*>(p))(); }, &poll);
    };
    app.run("gtk-app-it", false, hooks);
    EXPECT_EQ(seen, (std::vector<std::string> {"shown", "minimised: not visible", "shown again"}));
}

}  // namespace
}  // namespace qrvl
