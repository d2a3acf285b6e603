/*
 * Pins down the queue's promises: tasks run one at a time, in order, on a thread other than the
 * caller's, and a waiting keyed task is replaced by a newer one under the same key. The tasks
 * write to the tests' local variables, so drain() or the queue's destructor has to finish before
 * those are read or go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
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
            // Counts the tasks inside the body at once; if two overlapped, one of them would see 2
            // and maxRunning would keep it.
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            // The vector has no lock: it relies on tasks not overlapping, and on drain() before
            // the test reads it.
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

TEST(WorkQueue, KeyedTasksWaitOnceEachAndTheLatestWins) {
    WorkQueue q("qrvl.nowplaying");
    std::mutex m;
    std::vector<std::string> ran;
    std::atomic<bool> started {false}, release {false};
    auto record = [&](std::string what) {
        return [&, what] {
            std::lock_guard<std::mutex> g(m);
            ran.push_back(what);
        };
    };
    q.async([&] {  // holds the queue while the rest arrives
        started = true;
        while (!release) std::this_thread::yield();
    });
    while (!started) std::this_thread::yield();
    // All 3000 share one key while the queue is held, so only the last, number 2999, is left to
    // run.
    for (int i = 0; i < 3000; ++i) q.asyncLatest("seek vlc", record("seek vlc " + std::to_string(i)));
    q.asyncLatest("play vlc", record("play vlc"));
    q.async(record("plain 1"));
    q.async(record("plain 2"));
    q.asyncLatest("seek mpv", record("seek mpv"));
    q.asyncLatest("play vlc", record("pause vlc"));  // moves behind what came in between
    q.asyncLatest("", record("unkeyed"));             // no key: never replaced
    q.asyncLatest("", record("unkeyed"));
    // Seven tasks are waiting and the one holding the queue counts as well, which makes eight.
    EXPECT_EQ(q.pending(), 8u);
    release = true;
    q.drain();
    std::vector<std::string> want = {"seek vlc 2999", "plain 1", "plain 2", "seek mpv", "pause vlc", "unkeyed", "unkeyed"};
    EXPECT_EQ(ran, want);
    // Once a keyed task has started, the next one under its key waits again.
    q.asyncLatest("seek vlc", record("seek vlc again"));
    q.drain();
    EXPECT_EQ(ran.back(), "seek vlc again");
}

TEST(WorkQueue, DestructionFinishesTheRunningTaskAndDropsTheRest) {
    std::atomic<int> ran {0};
    std::atomic<bool> started {false};
    {
        WorkQueue q("qrvl.nowplaying");
        q.async([&] {
            started = true;
            // Keeps the first task busy long enough for the destructor to begin while it is still
            // running.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++ran;
        });
        for (int i = 0; i < 10; ++i) q.async([&] { ++ran; });
        while (!started) std::this_thread::yield();
    }
    // The scope is left only after the first task has started, so it must finish and count 1,
    // while the ten behind it are dropped.
    EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace qrvl
