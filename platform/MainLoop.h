#pragma once

#include <cstdint>
#include <functional>

namespace qrvl {

// The main thread's event loop as the controller sees it. Every handler runs
// on the main thread, one at a time; a slow handler delays the next firing
// instead of overlapping it.
class MainLoop {
public:
    using TimerId = std::uint64_t;
    using Task = std::function<void()>;

    virtual ~MainLoop() = default;

    // Runs `task` every `seconds` until cancelled.
    virtual TimerId every(double seconds, Task task) = 0;
    // Runs `task` once, `seconds` from now.
    virtual TimerId after(double seconds, Task task) = 0;
    // Stops a repeating timer, a pending delayed call or a watch; unknown ids
    // are ignored.
    virtual void cancel(TimerId id) = 0;
    // Runs `task` whenever `fd` has something to read (or has hung up or
    // failed), until cancelled. 0 when the loop cannot watch descriptors;
    // the caller then polls on a timer.
    virtual TimerId watchReadable(int fd, Task task) {
        (void)fd;
        (void)task;
        return 0;
    }
    // Safe from any thread: runs `task` on the main thread as soon as it is free.
    virtual void post(Task task) = 0;
};

}  // namespace qrvl
