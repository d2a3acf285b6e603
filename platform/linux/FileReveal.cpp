/*
 * Walks one request through a chain of GIO callbacks: get the session bus, ask the file manager to
 * show the item, and on any error open the parent folder instead. A heap-allocated Call is handed
 * from step to step, and each path ends in a single finish(), which frees it and lets the next
 * show() through. The flags have no lock, so show() belongs on the thread whose main context runs
 * the callbacks.
 */
#include "platform/linux/FileReveal.h"

#include <gio/gio.h>

#include "platform/Log.h"
#include "ui/ScaleView.h"

namespace qrvl {

struct FileReveal::State {
    int timeoutMs = 3000;
    bool pending = false;
    bool failureLogged = false;
};

namespace {

// One reveal in flight: what its callbacks need, freed when it ends.
struct Call {
    // Keeps State alive when the FileReveal is destroyed mid-call, since nothing cancels the
    // callbacks.
    std::shared_ptr<FileReveal::State> s;
    std::string path;
};

// An empty `failure` means success. `c` is gone on return, so callers must not touch it
// afterwards.
void finish(Call* c, const std::string& failure) {
    if (!failure.empty() && !c->s->failureLogged) {
        c->s->failureLogged = true;
        RefMuteLog("reveal " + c->path + ": no file manager (" + failure + "); later failures are not logged");
    }
    c->s->pending = false;
    delete c;
}

void onFolderOpened(GObject*, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Call*>(data);
    GError* error = nullptr;
    bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
    // The "?" keeps the text non-empty, so a failure without an error still counts as one. The
    // message is copied before the error is freed.
    finish(c, ok ? std::string() : std::string(error ? error->message : "?"));
    if (error) g_error_free(error);
}

void openFolder(Call* c) {
    GFile* file = g_file_new_for_path(c->path.c_str());
    GFile* folder = g_file_get_parent(file);
    // The root "/" has no parent, which leaves `uri` null.
    gchar* uri = folder ? g_file_get_uri(folder) : nullptr;
    if (uri) {
        // The file manager must not inherit the renderer chosen for our own windows.
        GAppLaunchContext* ctx = ScaleView::launchContext();
        g_app_info_launch_default_for_uri_async(uri, ctx, nullptr, onFolderOpened, c);
        g_object_unref(ctx);
    } else {
        finish(c, "the file has no folder");
    }
    g_free(uri);
    if (folder) g_object_unref(folder);
    g_object_unref(file);
}

void onShown(GObject* source, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Call*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        finish(c, {});
        return;
    }
    // A timeout also lands here, so a silent file manager leads to the folder after timeoutMs.
    if (error) g_error_free(error);
    openFolder(c);
}

void onBus(GObject*, GAsyncResult* result, gpointer data) {
    auto* c = static_cast<Call*>(data);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (error) g_error_free(error);
    if (!bus) {
        openFolder(c);
        return;
    }
    GFile* file = g_file_new_for_path(c->path.c_str());
    gchar* uri = g_file_get_uri(file);
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, c->s->timeoutMs, nullptr, onShown, c);
    // g_variant_new copied the strings, so `uri` can go while the call is still pending.
    g_free(uri);
    g_object_unref(file);
    g_object_unref(bus);
}

}  // namespace

FileReveal::FileReveal(int timeoutMs) : s_(std::make_shared<State>()) { s_->timeoutMs = timeoutMs; }

FileReveal::~FileReveal() = default;

void FileReveal::show(const std::string& path) {
    if (s_->pending) return;
    s_->pending = true;
    auto* c = new Call {s_, path};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, c);
}

bool FileReveal::pending() const { return s_->pending; }

}  // namespace qrvl
