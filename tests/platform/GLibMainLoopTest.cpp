#include <gtest/gtest.h>

#include <glib.h>

#include <thread>
#include <vector>

#include "platform/linux/GLibMainLoop.h"

namespace qrvl {
namespace {

// Runs the default main context until `done` or a generous deadline.
void spin(const bool& done, double seconds = 5.0) {
    gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (!done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
}

TEST(GLibMainLoop, RepeatingTimerDelayedCallAndCancel) {
    GLibMainLoop loop;
    int ticks = 0;
    bool done = false;
    MainLoop::TimerId rep = 0;
    rep = loop.every(0.01, [&] {
        if (++ticks == 5) loop.cancel(rep);
    });
    bool cancelledRan = false;
    MainLoop::TimerId never = loop.after(0.02, [&] { cancelledRan = true; });
    loop.cancel(never);
    loop.after(0.15, [&] { done = true; });
    spin(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(ticks, 5);
    EXPECT_FALSE(cancelledRan);
    loop.cancel(12345);  // unknown ids are ignored
}

TEST(GLibMainLoop, PostFromAnotherThreadRunsOnTheMainThreadInOrder) {
    GLibMainLoop loop;
    std::vector<int> seen;
    std::thread::id mainId = std::this_thread::get_id();
    bool allOnMain = true, done = false;
    std::thread t([&] {
        for (int i = 0; i < 20; ++i)
            loop.post([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainId;
                seen.push_back(i);
                if (i == 19) done = true;
            });
    });
    t.join();
    spin(done);
    ASSERT_EQ(seen.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnMain);
}

TEST(GLibMainLoop, PostFromTheMainThreadNeverRunsInsideTheCaller) {
    GLibMainLoop loop;
    bool ran = false;
    loop.post([&] { ran = true; });
    EXPECT_FALSE(ran);
    spin(ran);
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qrvl
