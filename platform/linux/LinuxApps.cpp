/*
 * Joins desktop entries, MPRIS players and the process table into answers about which applications
 * run, what they are called and which processes are theirs. The worker loads the first two and
 * swaps finished results in under mutex_; the process table is scanned by the caller that finds it
 * stale, under procMutex_. The two mutexes are not held together. Queries that need processes go
 * through processIds, which takes the catalog and players, scans /proc and names each process with
 * identityOf. The session test and the process tree walk read procs_, so a processIds call has to
 * come before them.
 */
#include "platform/linux/LinuxApps.h"

#include <dirent.h>
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/linux/AppIdentity.h"
#include "platform/linux/MprisText.h"
#include "platform/linux/SessionBus.h"

namespace qrvl {
namespace {

constexpr int kBusTimeoutMs = 1000;
constexpr double kPlayerPeriod = 1.0;     // seconds between player refreshes
constexpr double kCatalogPeriod = 60.0;   // desktop entries change rarely
constexpr double kProcessPeriod = 0.5;    // the process table is cheap but not free

// A steady clock, so setting the system time neither stops the refreshes nor triggers them. The
// stamps start at -1e9, which makes the first age test find everything stale.
double monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Files in /proc report no useful size, so this asks for the limit and keeps what arrived. Longer
// content is cut; a file that cannot be opened gives an empty string.
std::string readSmall(const std::string& path, std::size_t limit = 8192) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string out(limit, '\0');
    in.read(out.data(), static_cast<std::streamsize>(limit));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes over the caller's reference and releases it, so a property result can be passed straight
// in. Null or another type gives an empty string.
std::string variantString(GVariant* v) {
    if (!v) return {};
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
    g_variant_unref(v);
    return out;
}

// One process of ours from /proc; false for other users' processes, kernel
// threads and processes that ended while we looked.
bool readProc(int pid, LinuxApps::Proc& p) {
    std::string dir = "/proc/" + std::to_string(pid);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
    std::string stat = readSmall(dir + "/stat", 2048);
    // The name in parentheses may itself hold spaces and brackets, so fields are counted from the
    // last one. In "42 (a (b) c) S 7 ..." the rest begins at S, field 3, and 7 is the parent,
    // field 4.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {  // field 3 is the state
        if (i == 4) p.ppid = std::atoi(field.c_str());
        if (i == 22) p.start = std::strtoull(field.c_str(), nullptr, 10);
    }
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0) return false;
    std::string exe(buf, static_cast<std::size_t>(n));
    // Linux adds this to the link once the program's file is removed or replaced, as an upgrade
    // does. With it cut off, "mpv (deleted)" is still looked up as mpv.
    constexpr std::string_view deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    p.exe = baseName(exe);
    p.cmdline = readSmall(dir + "/cmdline", 4096);
    for (char& c : p.cmdline)
        if (c == '\0') c = ' ';
    // Read through the process's own root, where the sandbox's file is visible. The cgroup and the
    // security label below are consulted while no name is found, so the first source that knows
    // wins.
    p.flatpak = ident::flatpakIdFromInfo(readSmall(dir + "/root/.flatpak-info"));
    // The session it belongs to, from its environment (our own user's, so readable).
    const std::string env = readSmall(dir + "/environ", 65536);
    // Entries end in NUL and are compared from their start, so WAYLAND_DISPLAY= is not taken for
    // DISPLAY=.
    for (std::size_t at = 0; at < env.size();) {
        std::size_t end = env.find('\0', at);
        if (end == std::string::npos) end = env.size();
        std::string_view kv(env.data() + at, end - at);
        if (kv.substr(0, 8) == "DISPLAY=") p.display = std::string(kv.substr(8));
        if (kv.substr(0, 16) == "WAYLAND_DISPLAY=") p.wayland = std::string(kv.substr(16));
        at = end + 1;
    }
    const std::string cgroup = readSmall(dir + "/cgroup");
    if (p.flatpak.empty()) p.flatpak = ident::flatpakIdFromCgroup(cgroup);
    if (p.flatpak.empty()) p.flatpak = ident::snapName(cgroup);
    if (p.flatpak.empty()) p.flatpak = ident::snapName(readSmall(dir + "/attr/current", 512));
    return true;
}

}  // namespace

// thread_ is declared last in the class, so the mutexes and snapshots exist before the worker
// touches them. Moving its declaration up would break this.
LinuxApps::LinuxApps() : thread_([this] { worker(); }) {}

// The flag is set under mutex_ so the worker cannot test it and then miss the wake-up. The join
// waits for a round in progress, including its bus calls.
LinuxApps::~LinuxApps() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void LinuxApps::setAudioStreams(AudioStreams source) {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_ = std::move(source);
}

bool LinuxApps::waitReady(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ready_; });
}

// Runs on the worker thread.
void LinuxApps::worker() {
    GDBusConnection* bus = QRVLSessionBusOpen();
    for (;;) {
        if (bus && g_dbus_connection_is_closed(bus)) {
            g_object_unref(bus);
            bus = QRVLSessionBusOpen();
        }
        // The age is read under the lock, but loading runs outside it, so callers go on with the
        // old catalog meanwhile. The pointer is replaced and the catalog itself not altered, so a
        // caller holding the old one keeps it whole.
        bool reload;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reload = !catalog_ || monotonic() - catalogAt_ > kCatalogPeriod;
        }
        if (reload) {
            auto cat = loadCatalog();
            std::lock_guard<std::mutex> lock(mutex_);
            catalog_ = cat;
            catalogAt_ = monotonic();
        }
        if (bus) refreshPlayers(bus);
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready_) {
            ready_ = true;
            wake_.notify_all();
        }
        // Gives up the lock while waiting and returns true just for stopping_. The second counts
        // from the end of a round, so slow bus calls stretch the interval.
        if (wake_.wait_for(lock, std::chrono::duration<double>(kPlayerPeriod), [&] { return stopping_; })) break;
    }
    if (bus) g_object_unref(bus);
}

// Runs on the worker thread. Only players new on the bus are asked who they
// are, so a player that hangs costs its timeouts once, not every second.
void LinuxApps::refreshPlayers(GDBusConnection* bus) {
    std::vector<Player> found;
    std::set<std::string> live;
    for (const std::string& name : QRVLMprisNames(bus, kBusTimeoutMs)) {
        // The cache is keyed by the connection's unique name, which a bus does not hand out twice.
        // A restarted player therefore counts as new, though its bus name is the same.
        std::string unique = QRVLBusNameOwner(bus, name, kBusTimeoutMs);
        if (unique.empty()) continue;
        live.insert(unique);
        Player p;
        bool cached;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = playerCache_.find(unique);
            cached = it != playerCache_.end() && it->second.busName == name;
            if (cached) p = it->second;
        }
        if (!cached) {
            p.busName = name;
            p.unique = unique;
            // No lock is held during these calls, so players() stays quick while a player is slow
            // to answer.
            p.pid = QRVLBusPid(bus, unique.c_str(), kBusTimeoutMs);
            std::string entry =
                variantString(QRVLBusProperty(bus, unique.c_str(), "org.mpris.MediaPlayer2", "DesktopEntry", kBusTimeoutMs));
            p.identity = ident::playerIdentity(entry, name);
            p.identityName = mpris::cleanText(
                variantString(QRVLBusProperty(bus, unique.c_str(), "org.mpris.MediaPlayer2", "Identity", kBusTimeoutMs)));
            std::lock_guard<std::mutex> lock(mutex_);
            playerCache_[unique] = p;
        }
        found.push_back(p);
    }
    // One lock covers both steps, so a reader gets the old round or the new one. Without the erase
    // the cache would grow with each player started.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = playerCache_.begin(); it != playerCache_.end();)
        it = live.count(it->first) ? std::next(it) : playerCache_.erase(it);
    players_ = std::move(found);
}

std::shared_ptr<const LinuxApps::Catalog> LinuxApps::loadCatalog() {
    auto cat = std::make_shared<Catalog>();
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
        GAppInfo* info = G_APP_INFO(l->data);
        const char* id = g_app_info_get_id(info);
        if (!id) continue;
        Entry e;
        e.id = ident::withoutDesktopSuffix(id);
        if (const char* name = g_app_info_get_name(info)) e.name = mpris::cleanText(name);
        // Programs that run in a terminal are not what a user picks as a player.
        bool terminal = G_IS_DESKTOP_APP_INFO(info) &&
                        g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
        // Hidden entries are stored too, since they can still name a running process; the flag
        // travels on to the caller of runningApps.
        e.visible = g_app_info_should_show(info) && !terminal;
        if (const char* exe = g_app_info_get_executable(info)) {
            // Several entries can share an executable. The first keeps it unless it is hidden and
            // a visible one follows: hidden A, visible B, visible C leaves B. Looking up the
            // holder works because byId is filled at the end of each turn.
            std::string base = baseName(exe);
            // Launchers say nothing about the program they start.
            if (base != "env" && base != "flatpak" && base != "sh" && base != "bash" && base != "snap" &&
                (!cat->byExe.count(base) || (e.visible && !cat->byId[cat->byExe[base]].visible)))
                cat->byExe[base] = e.id;
        }
        std::string norm = ident::normalize(e.id);
        if (!cat->byFolded.count(norm) || (e.visible && !cat->byId[cat->byFolded[norm]].visible))
            cat->byFolded[norm] = e.id;
        cat->byId[e.id] = e;
    }
    g_list_free_full(all, g_object_unref);
    return cat;
}

// Before the worker's first load is done, the caller loads the catalog itself. If another thread
// stored one meanwhile, that one is returned and this one dropped.
std::shared_ptr<const LinuxApps::Catalog> LinuxApps::catalog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (catalog_) return catalog_;
    }
    auto cat = loadCatalog();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!catalog_) {
        catalog_ = cat;
        catalogAt_ = monotonic();
    }
    return catalog_;
}

std::vector<LinuxApps::Player> LinuxApps::players() {
    std::lock_guard<std::mutex> lock(mutex_);
    return players_;
}

// The first source that answers wins: player, sandbox, parent of a browser helper, desktop entry,
// bare executable name. If 300 is a helper of 200 and 200 owns a player, 300 climbs one step and
// gets the player's identity. A pid missing from the scan gives an empty string.
std::string LinuxApps::identityOf(int pid, const std::map<int, Proc>& procs, const Catalog& cat,
                                  const std::map<int, std::string>& playerPids, int depth) const {
    if (auto pl = playerPids.find(pid); pl != playerPids.end()) return pl->second;
    auto it = procs.find(pid);
    if (it == procs.end()) return {};
    const Proc& p = it->second;
    if (!p.flatpak.empty()) return ident::normalize(p.flatpak);
    // A browser's helpers (and the helpers of programs built like one)
    // report as the process that started them.
    if ((ident::isBrowserHelperExe(p.exe) || ident::isBrowserHelperCmdline(p.cmdline)) && depth < 8 &&
        procs.count(p.ppid)) {
        // The depth limit ends the climb after eight steps, even if the recorded parents form a
        // loop. A parent without a name leaves the helper to its own executable.
        std::string parent = identityOf(p.ppid, procs, cat, playerPids, depth + 1);
        if (!parent.empty()) return parent;
    }
    if (auto e = cat.byExe.find(p.exe); e != cat.byExe.end()) return ident::normalize(e->second);
    return ident::normalize(p.exe);
}

std::map<int, std::string> LinuxApps::processIds() {
    // Both calls take and release mutex_ before procMutex_ is locked; made further down, they
    // would nest the two.
    auto cat = catalog();
    std::vector<Player> pl = players();
    std::map<int, std::string> playerPids;
    for (const Player& p : pl)
        if (p.pid > 0) playerPids.emplace(p.pid, p.identity);

    // Held for the whole scan, so callers arriving meanwhile wait for its result instead of
    // scanning too.
    std::lock_guard<std::mutex> lock(procMutex_);
    double now = monotonic();
    if (now - procsAt_ < kProcessPeriod) {
        // Players may have appeared since the scan: they name their process.
        std::map<int, std::string> ids = procIds_;
        for (const auto& [pid, id] : playerPids)
            if (ids.count(pid)) ids[pid] = id;
        return ids;
    }
    std::map<int, Proc> procs;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            // Keeps the directories named by a number alone; "self" or "12x" leaves text behind
            // the digits and is skipped.
            if (!end || *end || pid <= 0) continue;
            Proc p;
            auto old = procs_.find(static_cast<int>(pid));
            if (old != procs_.end()) {
                // Same pid and start time: the same process, already read.
                std::string stat = readSmall("/proc/" + std::to_string(pid) + "/stat", 2048);
                std::size_t close = stat.rfind(')');
                std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 2));
                std::string field;
                unsigned long long start = 0;
                for (int i = 3; i <= 22 && fields >> field; ++i)
                    if (i == 22) start = std::strtoull(field.c_str(), nullptr, 10);
                // If 900 is stored and read again, the old record is reused and the other files
                // stay unread. If 1500 is read, the pid has gone to another process, which is read
                // afresh.
                if (start == old->second.start) {
                    procs.emplace(static_cast<int>(pid), old->second);
                    continue;
                }
            }
            if (readProc(static_cast<int>(pid), p)) procs.emplace(static_cast<int>(pid), std::move(p));
        }
        ::closedir(d);
    }
    // Names come in a second pass, because a helper can be listed before its parent and identityOf
    // needs both.
    std::map<int, std::string> ids;
    for (const auto& [pid, p] : procs) {
        std::string id = identityOf(pid, procs, *cat, playerPids, 0);
        if (!id.empty()) ids.emplace(pid, std::move(id));
    }
    procs_ = std::move(procs);
    procIds_ = ids;
    procsAt_ = now;
    return ids;
}

// An empty list means the application is offered as a whole. Player pids 310, 205 and 310 give 205
// and 310; a lone 205 gives nothing. Sorting makes the numbers in displayName independent of the
// order on the bus.
std::vector<int> LinuxApps::instancesOf(const std::string& bundle) {
    std::vector<int> out;
    if (bundle == ident::kSpotify) return out;  // driven by script as one player
    for (const Player& p : players())
        if (p.identity == bundle && p.pid > 0 && std::find(out.begin(), out.end(), p.pid) == out.end())
            out.push_back(p.pid);
    std::sort(out.begin(), out.end());
    if (out.size() < 2) out.clear();
    return out;
}

std::string LinuxApps::displayName(const std::string& id) {
    int pid = 0;
    const std::string bundle = AppOfInstance(id, &pid);
    if (bundle.empty()) return {};
    if (pid > 0) {
        // "mpv Media Player 2": the application's name and the instance's
        // place among those running now, in the order they were started.
        std::string name = displayName(bundle);
        if (name.empty()) name = bundle;
        std::vector<int> live = instancesOf(bundle);
        auto at = std::find(live.begin(), live.end(), pid);
        // With 205 and 310 live, 310 is at index 1 and gets the number 2. Once it is the sole
        // player left the list is empty, and the name carries no number.
        if (at != live.end()) name += " " + std::to_string(at - live.begin() + 1);
        return name;
    }
    auto cat = catalog();
    auto it = cat->byId.find(bundle);
    if (it == cat->byId.end()) {
        auto f = cat->byFolded.find(ident::normalize(bundle));
        if (f != cat->byFolded.end()) it = cat->byId.find(f->second);
    }
    if (it != cat->byId.end() && !it->second.name.empty()) return it->second.name;
    // A player without a desktop entry still says what it is called.
    for (const Player& p : players())
        if (p.identity == bundle && !p.identityName.empty()) return p.identityName;
    return {};
}

bool LinuxApps::running(const std::string& id) {
    int pid = 0;
    const std::string bundle = AppOfInstance(id, &pid);
    if (bundle.empty()) return false;
    for (const Player& p : players())
        if (p.identity == bundle && (pid == 0 || p.pid == pid)) return true;
    if (pid > 0) return false;  // an instance lives as long as its player
    for (const auto& [pid, id] : processIds())
        if (id == bundle) return true;
    return false;
}

bool LinuxApps::inOurSession(int pid) {
    static const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    static const std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
    if (display.empty() && wayland.empty()) return true;
    std::lock_guard<std::mutex> lock(procMutex_);
    auto it = procs_.find(pid);
    if (it == procs_.end()) return false;
    // One match is enough, since an X11 program in a Wayland session may share just the display.
    // Without the empty tests, a variable unset on both sides would count as the same session.
    return (!display.empty() && it->second.display == display) || (!wayland.empty() && it->second.wayland == wayland);
}

std::vector<RunningApp> LinuxApps::runningApps() {
    waitReady(0.5);  // the first call after start may come before the first snapshot
    std::map<int, std::string> ids = processIds();
    std::vector<Player> pl = players();
    // Copied out so that the callback runs without mutex_, whatever locks it takes itself.
    AudioStreams audio;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        audio = audio_;
    }
    auto cat = catalog();
    std::map<std::string, RunningApp> apps;
    // Another desktop session of the same user is not ours to offer: an
    // application counts when one of its processes runs in this session, or
    // when it plays on our sound server or has a player on our bus.
    std::set<std::string> here;
    for (const auto& [pid, id] : ids)
        if (inOurSession(pid)) here.insert(id);
    // Each known application gets a row now and is filtered in the last loop, when its player and
    // audio flags are settled.
    for (const auto& [pid, id] : ids) apps[id].bundle = id;
    for (const Player& p : pl) {
        RunningApp& a = apps[p.identity];
        a.bundle = p.identity;
        a.hasPlayer = true;
        if (a.name.empty()) a.name = p.identityName;
    }
    if (audio) {
        for (int pid : audio()) {
            // Goes by the process's identifier, so sound from a browser's helper marks the
            // browser.
            auto it = ids.find(pid);
            if (it != ids.end()) apps[it->second].hasAudio = true;
        }
    }
    std::vector<RunningApp> out;
    auto add = [&](RunningApp& a) {
        // An application with several players is offered once per player.
        std::vector<int> instances = a.hasPlayer ? instancesOf(a.bundle) : std::vector<int>();
        for (int pid : instances) {
            // The copies differ in their bundle alone: mpv players 205 and 310 become mpv#205 and
            // mpv#310, both with the application's name.
            RunningApp one = a;
            one.bundle = AppInstanceId(a.bundle, pid);
            out.push_back(std::move(one));
        }
        if (instances.empty()) out.push_back(std::move(a));
    };
    for (auto& [id, a] : apps) {
        if (!a.hasPlayer && !a.hasAudio && !here.count(id)) continue;
        auto e = cat->byId.find(id);
        if (e == cat->byId.end()) {
            auto f = cat->byFolded.find(id);
            if (f != cat->byFolded.end()) e = cat->byId.find(f->second);
        }
        if (e != cat->byId.end()) {
            a.visibleEntry = e->second.visible;
            if (!e->second.name.empty()) a.name = e->second.name;
        }
        add(a);
    }
    return out;
}

// The scan may be half a second old, so a process that has just started can still give an empty
// string.
std::string LinuxApps::bundleOfProcess(int pid) {
    if (pid <= 0) return {};
    std::map<int, std::string> ids = processIds();
    auto it = ids.find(pid);
    return it == ids.end() ? std::string() : it->second;
}

std::string LinuxApps::identify(const std::string& id) { return ident::normalize(id); }

std::vector<int> LinuxApps::processesOf(const std::string& id) {
    std::vector<int> out;
    int instance = 0;
    const std::string bundle = AppOfInstance(id, &instance);
    if (bundle.empty()) return out;
    std::map<int, std::string> ids = processIds();
    if (instance == 0) {
        for (const auto& [pid, name] : ids)
            if (name == bundle) out.push_back(pid);
        return out;
    }
    // An instance is its player's process and every process it started.
    if (!running(id)) return out;
    // The running test above has confirmed that the pid still belongs to the player, not to a
    // later program given the same number. The map is built under the lock and walked without it.
    std::map<int, std::vector<int>> children;
    {
        std::lock_guard<std::mutex> lock(procMutex_);
        for (const auto& [pid, p] : procs_) children[p.ppid].push_back(pid);
    }
    std::vector<int> todo = {instance};
    // Keeps a loop in the recorded parents from running the walk forever. If 205 started 210 and
    // 211, and 211 started 220, the result is 205, 210, 211 and 220, whatever identifier each has.
    std::set<int> seen;
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        if (!seen.insert(pid).second) continue;
        out.push_back(pid);
        if (auto c = children.find(pid); c != children.end()) todo.insert(todo.end(), c->second.begin(), c->second.end());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qrvl
