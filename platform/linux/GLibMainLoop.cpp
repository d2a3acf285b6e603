#include "platform/linux/GLibMainLoop.h"

#include <glib-unix.h>
#include <glib.h>

#include <cmath>

namespace qrvl {

struct GLibMainLoop::Entry {
    GLibMainLoop* owner;
    TimerId id;
    Task task;
    bool repeat;
    bool running = false;  // a watch's task is in progress
};

GLibMainLoop::~GLibMainLoop() {
    std::map<TimerId, unsigned> left;
    {
        std::lock_guard<std::mutex> g(mutex_);
        left.swap(sources_);
    }
    for (auto& [id, source] : left) g_source_remove(source);
}

MainLoop::TimerId GLibMainLoop::add(double seconds, Task task, bool repeat) {
    auto* e = new Entry {this, 0, std::move(task), repeat};
    guint ms = seconds <= 0 ? 0 : static_cast<guint>(std::lround(seconds * 1000.0));
    std::lock_guard<std::mutex> g(mutex_);
    e->id = next_++;
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &GLibMainLoop::fire, e, &GLibMainLoop::release);
    sources_[e->id] = source;
    return e->id;
}

int GLibMainLoop::fire(void* data) {
    auto* e = static_cast<Entry*>(data);
    e->task();
    return e->repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int GLibMainLoop::fireWatch(int, unsigned, void* data) {
    auto* e = static_cast<Entry*>(data);
    // Only reached from a nested main loop inside the task itself: the
    // socket is read once the outer run returns.
    if (e->running) return G_SOURCE_CONTINUE;
    e->running = true;
    e->task();
    e->running = false;
    return G_SOURCE_CONTINUE;
}

MainLoop::TimerId GLibMainLoop::watchReadable(int fd, Task task) {
    if (fd < 0) return 0;
    auto* e = new Entry {this, 0, std::move(task), true};
    GSource* source = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&GLibMainLoop::fireWatch)),
                          e, &GLibMainLoop::release);
    // GLib takes a non-recursive source's descriptors out of the poll set
    // while it dispatches and puts them back afterwards, and each of those
    // changes wakes the loop once more: two extra loop runs for every line a
    // plugin sends. fireWatch keeps the task from running inside itself.
    g_source_set_can_recurse(source, TRUE);
    std::lock_guard<std::mutex> g(mutex_);
    e->id = next_++;
    sources_[e->id] = g_source_attach(source, nullptr);
    g_source_unref(source);
    return e->id;
}

void GLibMainLoop::release(void* data) {
    auto* e = static_cast<Entry*>(data);
    {
        std::lock_guard<std::mutex> g(e->owner->mutex_);
        e->owner->sources_.erase(e->id);
    }
    delete e;
}

MainLoop::TimerId GLibMainLoop::every(double seconds, Task task) { return add(seconds, std::move(task), true); }

MainLoop::TimerId GLibMainLoop::after(double seconds, Task task) { return add(seconds, std::move(task), false); }

void GLibMainLoop::cancel(TimerId id) {
    guint source = 0;
    {
        std::lock_guard<std::mutex> g(mutex_);
        auto it = sources_.find(id);
        if (it == sources_.end()) return;
        source = it->second;
    }
    // release() erases the entry; the mutex must not be held here.
    g_source_remove(source);
}

void GLibMainLoop::post(Task task) {
    auto* t = new Task(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        t, [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace qrvl
