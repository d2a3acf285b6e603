#include "platform/linux/GtkFileDialog.h"

#include <gtk/gtk.h>

namespace qrvl {

struct GtkFileDialog::Pending {
    GtkFileDialog* owner;
    Done done;
};

GtkFileDialog::~GtkFileDialog() {
    if (!chooser_) return;
    // Nobody is left to answer: drop the callback and the chooser.
    g_signal_handlers_disconnect_by_data(chooser_, pending_);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
    g_object_unref(chooser_);
    delete pending_;
}

void GtkFileDialog::chooseFile(const std::string& message, const std::vector<std::string>& extensions, Done done) {
    if (chooser_) finish("");  // one chooser at a time; the older one counts as cancelled

    GtkWindow* parent = nullptr;
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        parent = gtk_application_get_active_window(GTK_APPLICATION(app));

    chooser_ = gtk_file_chooser_native_new(message.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);

    GtkFileFilter* filter = gtk_file_filter_new();
    std::string label;
    for (const std::string& ext : extensions) {
        // Suffix rules ignore letter case, so "SONG.WAV" is offered too.
        gtk_file_filter_add_suffix(filter, ext.c_str());
        label += (label.empty() ? "" : ", ") + ext;
    }
    gtk_file_filter_set_name(filter, ("Audio files (" + label + ")").c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), filter);  // takes the reference
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser_), filter);

    pending_ = new Pending {this, std::move(done)};
    g_signal_connect(chooser_, "response", G_CALLBACK(&GtkFileDialog::onResponse), pending_);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

void GtkFileDialog::onResponse(GtkFileChooserNative* chooser, int response, void* data) {
    auto* pending = static_cast<Pending*>(data);
    std::string path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))) {
            if (char* p = g_file_get_path(file)) {
                path = p;
                g_free(p);
            }
            g_object_unref(file);
        }
    }
    pending->owner->finish(path);
}

void GtkFileDialog::refused(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    // Not listed (the portal's chooser may keep its own list) is fine too.
    GError* error = nullptr;
    if (!gtk_recent_manager_remove_item(gtk_recent_manager_get_default(), uri, &error)) g_clear_error(&error);
    g_free(uri);
    g_object_unref(file);
}

void GtkFileDialog::finish(const std::string& path) {
    if (!chooser_) return;
    GtkFileChooserNative* chooser = chooser_;
    Pending* pending = pending_;
    chooser_ = nullptr;
    pending_ = nullptr;
    g_signal_handlers_disconnect_by_data(chooser, pending);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    // The callback may open the next chooser; everything of this one is gone.
    Done done = std::move(pending->done);
    delete pending;
    if (done) done(path);
}

}  // namespace qrvl
