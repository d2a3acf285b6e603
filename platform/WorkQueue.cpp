/*
 * Runs queued tasks one at a time, in queue order, on a thread the object owns. The mutex guards
 * the list and the two flags; wake_ tells the thread of work or of stopping, and idle_ tells drain
 * that nothing is left.
 */
#include "platform/WorkQueue.h"

#include <pthread.h>

namespace qrvl {

WorkQueue::WorkQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
}

WorkQueue::~WorkQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Waiting tasks are dropped unrun; one already running finishes, as join waits for it.
        tasks_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void WorkQueue::async(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        tasks_.push_back({{}, std::move(task)});
    }
    wake_.notify_one();
}

void WorkQueue::asyncLatest(const std::string& key, Task task) {
    if (key.empty()) return async(std::move(task));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // The newer task goes to the back: with a, b queued, another a leaves b, a. A running task
        // has left the list and is not replaced.
        for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
            if (it->key == key) {
                tasks_.erase(it);
                break;  // there is never more than one
            }
        }
        tasks_.push_back({key, std::move(task)});
    }
    wake_.notify_one();
}

void WorkQueue::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A task must not drain its own queue: busy_ stays true until that task returns.
    idle_.wait(lock, [this] { return (tasks_.empty() && !busy_) || stopping_; });
}

std::size_t WorkQueue::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size() + (busy_ ? 1 : 0);
}

void WorkQueue::run() {
    // Thread names are limited to 15 bytes; "qrvl.nowplaying" just fits.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) break;
        Task task = std::move(tasks_.front().task);
        tasks_.pop_front();
        busy_ = true;
        // Unlocked while the task runs, so that it and other threads can queue more.
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        if (tasks_.empty()) idle_.notify_all();
    }
    busy_ = false;
    idle_.notify_all();
}

}  // namespace qrvl
