#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/MainLoop.h"

namespace qrvl {

// MainLoop on GLib's default main context (the one GTK runs). Timers are
// g_timeout sources; post() is an idle source, so a task posted from the main
// thread still runs later, never inside the caller.
class GLibMainLoop final : public MainLoop {
public:
    GLibMainLoop() = default;
    ~GLibMainLoop() override;

    TimerId every(double seconds, Task task) override;
    TimerId after(double seconds, Task task) override;
    void cancel(TimerId id) override;
    void post(Task task) override;
    TimerId watchReadable(int fd, Task task) override;

private:
    struct Entry;
    TimerId add(double seconds, Task task, bool repeat);
    static int fire(void* data);
    static int fireWatch(int fd, unsigned condition, void* data);
    static void release(void* data);

    std::mutex mutex_;
    std::map<TimerId, unsigned> sources_;  // our id -> GLib source id
    TimerId next_ = 1;
};

}  // namespace qrvl
