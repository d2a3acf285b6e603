#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/WorkQueue.h"

namespace qrvl {
namespace {

TEST(WorkQueue, RunsTasksOneAtATimeInOrderOffTheCallingThread) {
    WorkQueue q("qrvl.script");
    std::vector<int> order;
    std::atomic<int> running {0}, maxRunning {0};
    std::thread::id caller = std::this_thread::get_id(), worker;
    for (int i = 0; i < 50; ++i) {
        q.async([&, i] {
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            order.push_back(i);
            worker = std::this_thread::get_id();
            --running;
        });
    }
    q.drain();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(maxRunning.load(), 1);
    EXPECT_NE(worker, caller);
    EXPECT_EQ(q.pending(), 0u);
}

TEST(WorkQueue, DestructionFinishesTheRunningTaskAndDropsTheRest) {
    std::atomic<int> ran {0};
    std::atomic<bool> started {false};
    {
        WorkQueue q("qrvl.nowplaying");
        q.async([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++ran;
        });
        for (int i = 0; i < 10; ++i) q.async([&] { ++ran; });
        while (!started) std::this_thread::yield();
    }
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace qrvl
