#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qrvl {

// A serial work queue: tasks run one at a time, in the order they were
// added, on a thread of the queue's own. Used for player scripts
// ("qrvl.script") and media commands ("qrvl.nowplaying"), which may block for
// a long time and must never run on the main thread.
class WorkQueue {
public:
    using Task = std::function<void()>;

    explicit WorkQueue(std::string label);
    ~WorkQueue();  // finishes the task in progress, drops the rest, joins

    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void async(Task task);
    // Like async, but a task still waiting under the same key is dropped:
    // at most one of each key waits, the latest, and it takes the place at
    // the end of the queue. For requests where only the last one matters
    // (a seek, a play or pause), so that a flood of them costs one run.
    void asyncLatest(const std::string& key, Task task);
    // Blocks until every task added before this call has run.
    void drain();
    const std::string& label() const { return label_; }
    std::size_t pending() const;

private:
    void run();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    struct Item {
        std::string key;  // empty: never replaced
        Task task;
    };
    std::deque<Item> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qrvl
