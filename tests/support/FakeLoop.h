#pragma once

// Test doubles for the clock and the main loop: time only moves when a test
// says so, and due timers then fire in time order, so timing rules are tested
// without sleeping.

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainLoop.h"

namespace qrvl::test {

class FakeClock final : public Clock {
public:
    double now() const override { return now_; }
    double steady() const override { return now_ - 1.0e9; }
    void set(double t) { now_ = t; }
    double now_ = 1.8e9;  // an arbitrary absolute time in 2027
};

class FakeLoop final : public MainLoop {
public:
    explicit FakeLoop(FakeClock& clock) : clock_(clock) {}

    TimerId every(double seconds, Task task) override { return add(seconds, std::move(task), true); }
    TimerId after(double seconds, Task task) override { return add(seconds, std::move(task), false); }
    void cancel(TimerId id) override { timers_.erase(id); }
    // Safe from any thread, like the real loop's (the work queues post).
    void post(Task task) override {
        std::lock_guard<std::mutex> g(postedLock_);
        posted_.push_back(std::move(task));
    }

    // Moves the clock forward by `seconds`, firing every timer that falls due
    // on the way at its own time, and running posted tasks between firings.
    void advance(double seconds) {
        double end = clock_.now() + seconds;
        runPosted();
        for (;;) {
            auto next = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (next == timers_.end() || it->second.due < next->second.due) next = it;
            if (next == timers_.end() || next->second.due > end + 1e-9) break;
            clock_.set(next->second.due);
            TimerId id = next->first;
            Task task = next->second.task;
            if (next->second.repeat) next->second.due += next->second.period;
            else timers_.erase(next);
            task();
            (void)id;
            runPosted();
        }
        clock_.set(end);
    }
    void runPosted() {
        for (;;) {
            if (settle) settle();
            std::vector<Task> tasks;
            {
                std::lock_guard<std::mutex> g(postedLock_);
                tasks.swap(posted_);
            }
            if (tasks.empty()) return;
            for (auto& t : tasks) t();
        }
    }
    // Called before the posted tasks are taken. A test whose code hands work
    // to queue threads sets it to wait for them, so that what a timer started
    // there has come back before fake time moves on, however busy the machine.
    std::function<void()> settle;

    std::size_t timerCount() const { return timers_.size(); }
    std::vector<double> periods() const {
        std::vector<double> out;
        for (auto& [id, t] : timers_)
            if (t.repeat) out.push_back(t.period);
        return out;
    }

private:
    struct Timer {
        double due, period;
        bool repeat;
        Task task;
    };
    TimerId add(double seconds, Task task, bool repeat) {
        TimerId id = next_++;
        timers_[id] = Timer {clock_.now() + seconds, seconds, repeat, std::move(task)};
        return id;
    }
    FakeClock& clock_;
    std::map<TimerId, Timer> timers_;
    std::mutex postedLock_;
    std::vector<Task> posted_;
    TimerId next_ = 1;
};

}  // namespace qrvl::test
