/*
 * Starts desktop programs and the application's own program as detached processes, and finds or
 * ends running copies of it through /proc. The settings methods try their programs in turn, log a
 * failed start and fill `why` when nothing opened. launchApp() gets its path from program() and,
 * like them, starts it through spawnDetached(). runningCopies() and quitOldCopies() both build on
 * scan(): the first keeps the result for a second under the mutex, the second makes that result
 * stale.
 */
#include "ui/ScaleView.h"
#include "platform/linux/DesktopActions.h"

#include <dirent.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Log.h"
#include "qrvl/BuildInfo.h"

namespace qrvl {

namespace {

// The regular-file test is needed because access() with X_OK also succeeds for a folder that may
// be entered. An empty path gives false, so a failed lookup can be passed in as it is.
bool executable(const std::string& path) {
    return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR) && ::access(path.c_str(), X_OK) == 0;
}

// The started program gets a session of its own: it must outlive the
// process that started it (the DAW, or a plugin host that is closed).
void detach(gpointer) { ::setsid(); }

// Starts argv detached and not awaited (GLib reaps the child through an
// intermediate process). False, with the reason, when it could not be run.
bool spawnDetached(const std::vector<std::string>& args, std::string& error) {
    // These pointers borrow the strings in `args`, which must stay unchanged until the spawn
    // returns. GLib needs the closing null, and with the default flags it does not look the
    // program up in PATH.
    std::vector<gchar*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
    argv.push_back(nullptr);
    GError* e = nullptr;
    gchar** env = ScaleView::childEnvironment();
    const gboolean ok = g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DEFAULT, detach, nullptr, nullptr, &e);
    g_strfreev(env);
    if (!ok) {
        error = e ? e->message : "unknown error";
        if (e) g_error_free(e);
        return false;
    }
    return true;
}

std::string inPath(const char* program) {
    gchar* p = g_find_program_in_path(program);
    std::string out = p ? p : "";
    g_free(p);
    return out;
}

std::string exeOf(const std::string& procDir) {
    char buf[PATH_MAX];
    // readlink() writes no terminator, so the string is built from the count. A process that has
    // ended, or whose link may not be read, gives an empty path.
    const ssize_t n = ::readlink((procDir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    // A copy whose file was replaced or deleted since it started.
    const std::string deleted = " (deleted)";
    // After an upgrade the link of an old copy reads "tessaway-quorvel (deleted)"; without the
    // last ten characters its name still matches in scan().
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kFlatseal = "com.github.tchx84.Flatseal";

}  // namespace

DesktopActions::DesktopActions(std::string program, std::string copyName)
    : program_(std::move(program)), copyName_(std::move(copyName)) {}

std::string DesktopActions::findProgram() {
    std::vector<std::string> candidates;
    const std::string self = exeOf("/proc/self");
    if (!self.empty()) {
        // From /opt/x/bin/host the candidates are /opt/x/bin/tessaway-quorvel,
        // /opt/x/bin/../app/tessaway-quorvel and then the install folder; the first that can be
        // executed wins.
        const std::string dir = self.substr(0, self.find_last_of('/'));
        candidates.push_back(dir + "/" + kExecutable);
        candidates.push_back(dir + "/../app/" + kExecutable);  // the build tree
    }
    candidates.push_back(std::string(QRVL_BINDIR) + "/" + kExecutable);
    for (const std::string& c : candidates)
        if (executable(c)) return c;
    return {};
}

// A program given to the constructor is returned unchecked, so a wrong path shows up when
// launchApp() tries to start it. Otherwise each call searches anew and notices a later install.
std::string DesktopActions::program() const { return program_.empty() ? findProgram() : program_; }

bool DesktopActions::openSoundSettings(std::string& why) {
    std::string error;
    const std::string gnome = inPath("gnome-control-center");
    if (!gnome.empty()) {
        if (spawnDetached({gnome, "sound"}, error)) return true;
        RefMuteLog("view: gnome-control-center did not start: " + error);
    }
    const std::string pavu = inPath("pavucontrol");
    if (!pavu.empty()) {
        if (spawnDetached({pavu}, error)) return true;
        RefMuteLog("view: pavucontrol did not start: " + error);
    }
    if (GAppInfo* handler = g_app_info_get_default_for_uri_scheme("settings")) {
        g_object_unref(handler);
        GError* e = nullptr;
        if (g_app_info_launch_default_for_uri("settings://sound", nullptr, &e)) return true;
        RefMuteLog(std::string("view: settings://sound did not open: ") + (e ? e->message : "?"));
        if (e) g_error_free(e);
    }
    why = "No sound settings to open here: install pavucontrol (or gnome-control-center).";
    return false;
}

bool DesktopActions::openAppPermissions(std::string& why) {
    std::string error;
    const std::string gnome = inPath("gnome-control-center");
    if (!gnome.empty()) {
        if (spawnDetached({gnome, "applications"}, error)) return true;
        RefMuteLog("view: gnome-control-center did not start: " + error);
    }
    // Flatseal, installed from Flathub, is found through Flatpak's exports.
    std::vector<std::string> flatseal = {inPath(kFlatseal), std::string("/var/lib/flatpak/exports/bin/") + kFlatseal};
    if (const char* home = std::getenv("HOME")) flatseal.push_back(std::string(home) + "/.local/share/flatpak/exports/bin/" + kFlatseal);
    for (const std::string& f : flatseal) {
        if (!executable(f)) continue;
        if (spawnDetached({f}, error)) return true;
        RefMuteLog("view: Flatseal did not start: " + error);
        // One failed start ends the search, since the other entries name the same application.
        break;
    }
    why = "No app permissions to open here: install gnome-control-center (or Flatseal).";
    return false;
}

bool DesktopActions::launchApp(bool background, std::string& why) {
    const std::string path = program();
    if (path.empty()) {
        why = std::string("Tessaway Quorvel isn't installed: install the ") + kExecutable + " program (looked in " +
              QRVL_BINDIR + ").";
        return false;
    }
    std::vector<std::string> args = {path};
    if (background) args.push_back("--background");
    std::string error;
    if (!spawnDetached(args, error)) {
        why = "Tessaway Quorvel could not be started (" + error + "): reinstall the " + kExecutable + " program.";
        return false;
    }
    return true;
}

std::vector<ViewActions::Copy> DesktopActions::scan() const {
    std::vector<Copy> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Names such as "self" or "meminfo" give 0, and one with letters after its digits fails
        // the test of `*end`. Leaving out the calling process keeps quitOldCopies() from
        // signalling it.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        const std::string exe = exeOf(std::string("/proc/") + e->d_name);
        if (baseName(exe) != copyName_) continue;
        // Another copy's build cannot be asked without running it.
        out.push_back({static_cast<int>(pid), "?", exe});
    }
    ::closedir(d);
    return out;
}

std::vector<ViewActions::Copy> DesktopActions::runningCopies() {
    std::lock_guard<std::mutex> g(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // After a scan at 10.0 s, a call at 10.9 s gets the same list and one at 11.1 s scans again.
    // The lock is held across the scan, so calls made meanwhile wait and share its result.
    if (!scanned_ || now - scannedAt_ > std::chrono::seconds(1)) {
        copies_ = scan();
        scannedAt_ = now;
        scanned_ = true;
    }
    return copies_;
}

int DesktopActions::quitOldCopies() {
    int n = 0;
    // Scans afresh, because processes in the kept list may have ended since. The lock is not
    // needed here, as scan() leaves the kept list alone.
    for (const Copy& c : scan()) {
        // The program ends at once on SIGTERM (its handler logs why), and an
        // old copy of ours captures nothing that would be left behind.
        if (::kill(c.pid, SIGTERM) == 0) {
            ++n;
            RefMuteLog("view: quit old copy " + std::to_string(c.pid) + " at " + c.path);
        } else {
            RefMuteLog("view: could not quit " + std::to_string(c.pid) + " at " + c.path + ": " + std::strerror(errno));
        }
    }
    std::lock_guard<std::mutex> g(mutex_);
    // Makes the next runningCopies() scan again. The number returned counts signals sent, so a
    // copy that is still ending may be listed once more.
    scanned_ = false;
    return n;
}

}  // namespace qrvl
