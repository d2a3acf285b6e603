#include <gtest/gtest.h>

#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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

// A watch fires while its socket has bytes to read or has hung up, stays
// quiet otherwise, and stops for good when cancelled, also from inside its
// own task.
TEST(GLibMainLoop, WatchFiresOnReadabilityAndHangUpUntilCancelled) {
    GLibMainLoop loop;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int fired = 0;
    std::string got;
    bool done = false;
    MainLoop::TimerId w = 0;
    w = loop.watchReadable(sv[0], [&] {
        ++fired;
        char b[16];
        ssize_t n = ::read(sv[0], b, sizeof b);
        if (n > 0) got.append(b, std::size_t(n));
        if (n == 0) {  // the peer hung up
            loop.cancel(w);
            done = true;
        }
    });
    ASSERT_NE(w, 0u);
    bool idle = false;
    loop.after(0.1, [&] { idle = true; });
    spin(idle);
    EXPECT_EQ(fired, 0) << "nothing to read, nothing fired";

    ASSERT_EQ(::write(sv[1], "S 1\n", 4), 4);
    bool read = false;
    loop.after(0.1, [&] { read = true; });
    spin(read);
    EXPECT_EQ(got, "S 1\n");
    EXPECT_EQ(fired, 1);

    ::close(sv[1]);
    spin(done);
    EXPECT_TRUE(done);
    const int atCancel = fired;
    bool after = false;
    loop.after(0.1, [&] { after = true; });
    spin(after);
    EXPECT_EQ(fired, atCancel) << "a cancelled watch never fires again";
    ::close(sv[0]);
    EXPECT_EQ(loop.watchReadable(-1, [] {}), 0u);
}

// A task that runs the loop itself (as a nested dialog would) while its
// socket is still readable is not entered again; the bytes are read by the
// next run, and other sources still run inside it.
TEST(GLibMainLoop, AWatchIsNotEnteredAgainFromItsOwnTask) {
    GLibMainLoop loop;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int depth = 0, deepest = 0, fired = 0;
    bool otherRan = false, done = false;
    MainLoop::TimerId w = loop.watchReadable(sv[0], [&] {
        ++fired;
        deepest = std::max(deepest, ++depth);
        if (fired == 1) {
            loop.post([&] { otherRan = true; });
            for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
        } else {
            char b[16];
            if (::read(sv[0], b, sizeof b) > 0) done = true;
        }
        --depth;
    });
    ASSERT_EQ(::write(sv[1], "P 1\n", 4), 4);
    spin(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(deepest, 1);
    EXPECT_TRUE(otherRan);
    loop.cancel(w);
    ::close(sv[0]);
    ::close(sv[1]);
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
