#include <gtest/gtest.h>

#include <glib.h>

#include <vector>

#include "platform/Log.h"
#include "platform/linux/X11HotKeys.h"
#include "support/Desktop.h"
#include "support/TempHome.h"

namespace qrvl {
namespace {

void spinFor(double seconds) {
    gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE), g_usleep(2000);
}

TEST(X11HotKeys, ControlAltKeysByPositionReachTheHandlerAndTakenKeysAreSkipped) {
    QRVL_REQUIRE_DESKTOP();
    test::TempHome home;
    setenv("HOME", home.dir.c_str(), 1);
    QRVLLogInit();
    // Other cases run the program on the shared display, and it grabs the
    // same keys.
    test::PrivateDisplay display;
    ASSERT_TRUE(display.ok());
    setenv("DISPLAY", display.name().c_str(), 1);

    X11HotKeys keys;
    std::vector<int> ids;
    ASSERT_EQ(keys.registerKeys([&](int id) { ids.push_back(id); }), 5);

    for (const char* k : {"ctrl+alt+1", "ctrl+alt+2", "ctrl+alt+3", "ctrl+alt+m", "ctrl+alt+b", "ctrl+2", "alt+3"})
        test::shellOutput(std::string("xdotool key ") + k);
    // With Caps Lock on the keys still work.
    test::shellOutput("xdotool key Caps_Lock key ctrl+alt+2 key Caps_Lock");
    spinFor(0.5);
    EXPECT_EQ(ids, (std::vector<int> {1, 2, 3, 4, 5, 2}));

    // A second program finds every key taken, says so, and carries on.
    X11HotKeys other;
    EXPECT_EQ(other.registerKeys([](int) {}), 0);
    EXPECT_NE(home.log().find("hot keys: Ctrl+Alt+2 is taken by another program; skipped"), std::string::npos);
}

TEST(X11HotKeys, WithoutADisplayThereAreNoHotKeysAndOneLogLine) {
    test::TempHome home;
    setenv("HOME", home.dir.c_str(), 1);
    QRVLLogInit();
    setenv("DISPLAY", ":4242", 1);
    X11HotKeys keys;
    EXPECT_EQ(keys.registerKeys([](int) {}), 0);
    EXPECT_NE(home.log().find("hot keys: no X display"), std::string::npos);
}

}  // namespace
}  // namespace qrvl
