#include "platform/linux/KeyFilePreferences.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace qrvl {

namespace {
constexpr const char* kGroup = "settings";
}

struct KeyFilePreferences::Impl {
    GKeyFile* file = g_key_file_new();
    guint pending = 0;  // idle source of a scheduled write
    ~Impl() { g_key_file_free(file); }
};

std::string KeyFilePreferences::defaultPath() {
    return std::string(g_get_user_config_dir()) + "/audio.qrvl.premium.app/settings.ini";
}

KeyFilePreferences::KeyFilePreferences() : KeyFilePreferences(defaultPath()) {}

KeyFilePreferences::KeyFilePreferences(std::string path) : impl_(std::make_unique<Impl>()), path_(std::move(path)) {
    GError* error = nullptr;
    if (g_key_file_load_from_file(impl_->file, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) return;
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (!missing) {
        // Keep what the user had: the next write must not replace it.
        std::string aside = path_ + ".unreadable";
        bool moved = g_rename(path_.c_str(), aside.c_str()) == 0;
        RefMuteLog("settings: " + path_ + " could not be read (" + (error ? error->message : "?") + ")" +
                   (moved ? ", kept as " + aside : "") + "; starting from defaults");
    }
    if (error) g_error_free(error);
}

KeyFilePreferences::~KeyFilePreferences() {
    if (impl_->pending) {
        g_source_remove(impl_->pending);
        impl_->pending = 0;
        flush();
    }
}

std::optional<std::string> KeyFilePreferences::getString(const std::string& key) {
    gchar* v = g_key_file_get_string(impl_->file, kGroup, key.c_str(), nullptr);
    if (!v) return std::nullopt;
    std::string out = v;
    g_free(v);
    return out;
}

long long KeyFilePreferences::getInt(const std::string& key) {
    std::optional<std::string> v = getString(key);
    if (!v) return 0;
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(v->c_str(), &end, 10);
    if (end == v->c_str() || errno == ERANGE) return 0;
    return n;
}

std::optional<double> KeyFilePreferences::getDouble(const std::string& key) {
    std::optional<std::string> v = getString(key);
    if (!v) return std::nullopt;
    char* end = nullptr;
    double d = g_ascii_strtod(v->c_str(), &end);
    if (end == v->c_str()) return std::nullopt;
    return d;
}

void KeyFilePreferences::setString(const std::string& key, const std::string& value) {
    g_key_file_set_string(impl_->file, kGroup, key.c_str(), value.c_str());
    changed();
}

void KeyFilePreferences::setInt(const std::string& key, long long value) {
    g_key_file_set_int64(impl_->file, kGroup, key.c_str(), value);
    changed();
}

void KeyFilePreferences::setDouble(const std::string& key, double value) {
    char buf[G_ASCII_DTOSTR_BUF_SIZE];
    g_key_file_set_value(impl_->file, kGroup, key.c_str(), g_ascii_dtostr(buf, sizeof buf, value));
    changed();
}

void KeyFilePreferences::remove(const std::string& key) {
    if (g_key_file_remove_key(impl_->file, kGroup, key.c_str(), nullptr)) changed();
}

// Several keys change together (a slot's six keys), so the write waits for
// the main loop to be idle and covers them all.
void KeyFilePreferences::changed() {
    if (impl_->pending) return;
    impl_->pending = g_idle_add(
        [](gpointer data) -> gboolean {
            auto* self = static_cast<KeyFilePreferences*>(data);
            self->impl_->pending = 0;
            self->flush();
            return G_SOURCE_REMOVE;
        },
        this);
}

bool KeyFilePreferences::flush() {
    if (impl_->pending) {
        g_source_remove(impl_->pending);
        impl_->pending = 0;
    }
    gchar* dir = g_path_get_dirname(path_.c_str());
    g_mkdir_with_parents(dir, 0700);
    g_free(dir);
    GError* error = nullptr;
    bool ok = g_key_file_save_to_file(impl_->file, path_.c_str(), &error);  // temporary file + rename
    if (!ok) {
        RefMuteLog("settings: cannot write " + path_ + ": " + (error ? error->message : "?"));
        if (error) g_error_free(error);
    }
    return ok;
}

}  // namespace qrvl
