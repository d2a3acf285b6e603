#include "platform/linux/KeyFilePreferences.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"

namespace qrvl {

namespace {
constexpr const char* kGroup = "settings";
// A dozen keys take a few hundred bytes; anything this big is not ours.
constexpr off_t kMaxFile = 1 << 20;

enum class Read { Ok, Missing, Failed };

// The settings file's bytes, read only from a regular file of a sane size: a
// FIFO or a device named settings.ini must not hang the start for good, nor
// a huge file take the memory. The reason in `why` when it fails.
Read readSettings(const std::string& path, std::string& bytes, std::string& why) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Read::Missing;
        why = std::strerror(errno);
        return Read::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_size > kMaxFile) {
        why = "larger than 1 MiB";
    } else {
        char buf[16384];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() <= static_cast<std::size_t>(kMaxFile))
            bytes.append(buf, static_cast<std::size_t>(n));
        if (n < 0) why = std::strerror(errno);
        else if (bytes.size() > static_cast<std::size_t>(kMaxFile)) why = "larger than 1 MiB";
    }
    ::close(fd);
    return why.empty() ? Read::Ok : Read::Failed;
}

}  // namespace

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
    std::string bytes, why;
    Read r = readSettings(path_, bytes, why);
    if (r == Read::Missing) return;
    if (r == Read::Ok) {
        GError* error = nullptr;
        if (g_key_file_load_from_data(impl_->file, bytes.data(), bytes.size(), G_KEY_FILE_KEEP_COMMENTS, &error))
            return;
        why = error ? error->message : "?";
        if (error) g_error_free(error);
        // A half-parsed file must not leave half its keys behind.
        g_key_file_free(impl_->file);
        impl_->file = g_key_file_new();
    }
    // Keep what the user had: the next write must not replace it.
    std::string aside = path_ + ".unreadable";
    bool moved = g_rename(path_.c_str(), aside.c_str()) == 0;
    RefMuteLog("settings: " + path_ + " could not be read (" + why + ")" + (moved ? ", kept as " + aside : "") +
               "; starting from defaults");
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
