// The now-playing helper: loaded by the host script inside a separate perl
// process, it streams the state of every MPRIS player on the session bus to
// standard output and sends single media commands. The program never loads
// this library itself.

#include <gio/gio.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "nowplaying/NpLines.h"
#include "platform/Apps.h"
#include "platform/linux/AppIdentity.h"
#include "platform/linux/MprisText.h"
#include "platform/linux/SessionBus.h"

#define QRVL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace qrvl;

constexpr int kListTimeoutMs = 1000;    // the bus daemon's name list
constexpr int kPlayerTimeoutMs = 500;   // one player's answer within a pass
constexpr int kCommandTimeoutMs = 1500; // a command may wait a little longer
constexpr unsigned kPassSleepUs = 250000;
constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerIface = "org.mpris.MediaPlayer2.Player";
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Numbers in our lines and in QRVL_SEEK use a decimal point, whatever locale
// perl set up for itself.
void useCLocale() {
    if (locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) uselocale(c);
}

// One whole line per write call; false once the reader is gone.
bool emit(const std::string& line) {
    return std::fputs(line.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

GVariant* lookup(GVariant* dict, const char* key) {
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return nullptr;
    return g_variant_lookup_value(dict, key, nullptr);
}

std::string takeString(GVariant* v) {
    std::string out;
    if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
        out = g_variant_get_string(v, nullptr);
    if (v) g_variant_unref(v);
    return out;
}

// Reads a number and lets go of the variant.
bool takeNumber(GVariant* v, double& out) {
    bool ok = QRVLVariantNumber(v, out);
    if (v) g_variant_unref(v);
    return ok;
}

// One player's answers within a pass.
struct Query {
    std::string name, owner, entry, app;
    GVariant* props = nullptr;  // Player properties (a{sv})
    std::string error;
    bool haveOwner = false;
    bool knownIdentity = false;
    int pid = 0;  // the player's process, from the bus
    int pending = 0;
};

struct Pass {
    GDBusConnection* bus;
    std::vector<Query> queries;
    int pending = 0;
};

struct Reply {
    Pass* pass;
    std::size_t index;
    int kind;  // 0 owner, 1 properties, 2 desktop entry
};

void onReply(GObject* source, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<Reply*>(data);
    Query& q = r->pass->queries[r->index];
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    if (reply) {
        if (r->kind == 0) {
            const char* owner = nullptr;
            g_variant_get(reply, "(&s)", &owner);
            q.owner = owner;
            q.haveOwner = true;
        } else if (r->kind == 1) {
            q.props = g_variant_get_child_value(reply, 0);
        } else if (r->kind == 3) {
            guint32 pid = 0;
            g_variant_get(reply, "(u)", &pid);
            q.pid = pid > 0 && pid <= 0x3fffffff ? static_cast<int>(pid) : 0;
        } else {
            GVariant* v = nullptr;
            g_variant_get(reply, "(v)", &v);
            q.entry = takeString(v);
        }
        g_variant_unref(reply);
    } else if (r->kind == 1 && error) {
        q.error = error->message;
    }
    if (error) g_error_free(error);
    --r->pass->pending;
    delete r;
}

void callAsync(Pass& pass, std::size_t index, int kind, const char* dest, const char* path, const char* iface,
               const char* method, GVariant* args, const char* type) {
    ++pass.pending;
    g_dbus_connection_call(pass.bus, dest, path, iface, method, args, G_VARIANT_TYPE(type),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, kind == 0 ? kListTimeoutMs : kPlayerTimeoutMs, nullptr,
                           onReply, new Reply {&pass, index, kind});
}

// Every call has a timeout, so this always ends.
void settle(GMainContext* ctx, Pass& pass) {
    while (pass.pending > 0) g_main_context_iteration(ctx, TRUE);
}

struct Identity {
    std::string name, entry, app;
    int pid = 0;
};

// One pass over the bus: every player asked at once, so a player that hangs
// costs the pass its timeout once instead of delaying the others in turn.
bool runPass(GDBusConnection* bus, GMainContext* ctx, bool debug, std::map<std::string, Identity>& identities,
             np::ActiveTracker& active) {
    Pass pass {bus, {}, 0};
    for (const std::string& name : QRVLMprisNames(bus, kListTimeoutMs)) { Query q; q.name = name; pass.queries.push_back(std::move(q)); }
    for (std::size_t i = 0; i < pass.queries.size(); ++i) {
        const char* name = pass.queries[i].name.c_str();
        callAsync(pass, i, 0, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                  g_variant_new("(s)", name), "(s)");
        callAsync(pass, i, 1, name, kPath, "org.freedesktop.DBus.Properties", "GetAll",
                  g_variant_new("(s)", kPlayerIface), "(a{sv})");
    }
    settle(ctx, pass);
    // Who each player is: asked once per connection, then remembered.
    std::map<std::string, Identity> live;
    for (std::size_t i = 0; i < pass.queries.size(); ++i) {
        Query& q = pass.queries[i];
        if (!q.haveOwner) continue;
        auto it = identities.find(q.owner);
        if (it != identities.end() && it->second.name == q.name) {
            q.entry = it->second.entry;
            q.app = it->second.app;
            q.pid = it->second.pid;
            q.knownIdentity = true;
        } else {
            callAsync(pass, i, 2, q.owner.c_str(), kPath, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.mpris.MediaPlayer2", "DesktopEntry"), "(v)");
            callAsync(pass, i, 3, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", q.owner.c_str()), "(u)");
        }
    }
    settle(ctx, pass);
    std::vector<np::ActiveTracker::Seen> seen;
    struct Out {
        std::string app;
        bool playing;
        std::string lines;
        int pid;
        std::string instanceLine;  // the same state under the instance's own name
    };
    std::vector<Out> out;
    for (Query& q : pass.queries) {
        if (!q.haveOwner) {
            if (q.props) g_variant_unref(q.props);
            continue;
        }
        if (!q.knownIdentity) q.app = ident::playerIdentity(q.entry, q.name);
        live[q.owner] = Identity {q.name, q.entry, q.app, q.pid};
        std::string lines;
        if (debug) lines += np::clientLine(q.name, q.entry, q.app, true);
        bool playing = false;
        std::string instanceLine;
        if (debug) {
            if (q.props) {
                gchar* text = g_variant_print(q.props, FALSE);
                lines += np::dumpLine(q.app, text);
                g_free(text);
            }
            lines += np::resultLine(q.app, q.props ? "a{sv}" : "", q.props ? g_variant_n_children(q.props) : 0,
                                    q.error);
        }
        double position = 0;
        if (q.props && takeNumber(lookup(q.props, "Position"), position)) {
            std::string status = takeString(lookup(q.props, "PlaybackStatus"));
            playing = status == "Playing";
            double rate = 1.0;
            if (!takeNumber(lookup(q.props, "Rate"), rate) || rate <= 0 || rate > 16) rate = 1.0;
            double length = 0;
            std::string title;
            if (GVariant* meta = lookup(q.props, "Metadata")) {
                double len = 0;
                if (takeNumber(lookup(meta, "mpris:length"), len)) length = mpris::secondsOf(len);
                title = takeString(lookup(meta, "xesam:title"));
                g_variant_unref(meta);
            }
            lines += np::stateLine(q.app, mpris::secondsOf(position), playing ? rate : 0.0, length, title);
            if (q.pid > 0)
                instanceLine = np::stateLine(AppInstanceId(q.app, q.pid), mpris::secondsOf(position),
                                             playing ? rate : 0.0, length, title);
        }
        if (q.props) g_variant_unref(q.props);
        seen.push_back({q.app, playing});
        out.push_back({q.app, playing, std::move(lines), q.pid, std::move(instanceLine)});
    }
    identities = std::move(live);
    // Several players of one application (browser windows) report under the
    // same identifier; the one that plays comes last, so it is what stays.
    std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) {
        return a.app != b.app ? a.app < b.app : (!a.playing && b.playing);
    });
    // An application with players in several processes (two mpv windows)
    // also reports each under its instance's name, so that each can be a
    // source of its own.
    std::map<std::string, std::vector<int>> pids;
    for (const Out& o : out) {
        std::vector<int>& v = pids[o.app];
        if (o.pid > 0 && std::find(v.begin(), v.end(), o.pid) == v.end()) v.push_back(o.pid);
    }
    for (const Out& o : out) {
        if (!o.lines.empty() && !emit(o.lines)) return false;
        if (!o.instanceLine.empty() && pids[o.app].size() > 1 && o.app != ident::kSpotify && !emit(o.instanceLine))
            return false;
    }
    active.pass(seen);
    return emit(np::activeLine(active.active())) && emit(np::kEndLine);
}

}  // namespace

QRVL_EXPORT void QRVLNowPlayingRun(void) {
    useCLocale();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Writing to a reader that has gone must end us, not kill us half-way
    // through a line; the write error does that.
    signal(SIGPIPE, SIG_IGN);
    const pid_t parent = getppid();
    GDBusConnection* bus = QRVLSessionBusOpen();
    if (!bus) {
        emit(np::kNoMediaLine);
        return;
    }
    const bool debug = std::getenv("QRVL_NPDEBUG") != nullptr;
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    std::map<std::string, Identity> identities;
    np::ActiveTracker active;
    for (;;) {
        if (g_dbus_connection_is_closed(bus)) break;  // the session is over
        if (!runPass(bus, ctx, debug, identities, active)) break;
        // The program that started us is gone once we have been handed to
        // another parent (init, or a subreaper such as a user manager).
        pid_t now = getppid();
        if (now != parent || now == 1) break;
        g_usleep(kPassSleepUs);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_object_unref(bus);
}

QRVL_EXPORT void QRVLNowPlayingCommand(void) {
    useCLocale();
    const char* cmdEnv = std::getenv("QRVL_CMD");
    const char* bundleEnv = std::getenv("QRVL_BUNDLE");
    const char* seekEnv = std::getenv("QRVL_SEEK");
    std::string cmd = cmdEnv ? cmdEnv : "";
    std::string bundle = bundleEnv ? bundleEnv : "";
    double seek = g_ascii_strtod(seekEnv ? seekEnv : "0", nullptr);
    if (!std::isfinite(seek) || seek < 0) seek = 0;
    if (bundle.empty()) return;

    const char* method = cmd == "play" ? "Play" : cmd == "pause" ? "Pause" : cmd == "toggle" ? "PlayPause"
                       : cmd == "next" ? "Next" : cmd == "prev" ? "Previous" : cmd == "seek" ? "SetPosition" : nullptr;
    if (!method) return;
    GDBusConnection* bus = QRVLSessionBusOpen();
    if (!bus) return;

    // The application's player: the one that plays, else one that has a
    // track, else the first.
    // An instance's name ("mpv#1234") picks the player of that process only.
    int instance = 0;
    const std::string app = AppOfInstance(bundle, &instance);
    std::string target;
    int best = -1;
    for (const std::string& name : QRVLMprisNames(bus, kListTimeoutMs)) {
        GVariant* de = QRVLBusProperty(bus, name.c_str(), "org.mpris.MediaPlayer2", "DesktopEntry", kCommandTimeoutMs);
        if (ident::playerIdentity(takeString(de), name) != app) continue;
        if (instance > 0 && QRVLBusPid(bus, name.c_str(), kCommandTimeoutMs) != instance) continue;
        std::string status =
            takeString(QRVLBusProperty(bus, name.c_str(), kPlayerIface, "PlaybackStatus", kCommandTimeoutMs));
        int rank = status == "Playing" ? 2 : status == "Paused" ? 1 : 0;
        if (rank > best) {
            best = rank;
            target = name;
        }
    }
    if (target.empty()) {  // neither one of the players nor the one playing: nothing is sent
        g_object_unref(bus);
        return;
    }
    GError* error = nullptr;
    GVariant* reply = nullptr;
    if (cmd == "seek") {
        GVariant* meta = QRVLBusProperty(bus, target.c_str(), kPlayerIface, "Metadata", kCommandTimeoutMs);
        std::string track = takeString(lookup(meta, "mpris:trackid"));
        double length = 0;
        if (takeNumber(lookup(meta, "mpris:length"), length)) length = mpris::secondsOf(length);
        if (meta) g_variant_unref(meta);
        if (length > 0 && seek > length) seek = length;
        auto micros = static_cast<gint64>(std::llround(seek * 1e6));
        if (!track.empty() && track != kNoTrack && g_variant_is_object_path(track.c_str()))
            reply = QRVLBusCall(bus, target.c_str(), kPath, kPlayerIface, "SetPosition",
                                g_variant_new("(ox)", track.c_str(), micros), nullptr, kCommandTimeoutMs, &error);
        bool refused = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
        if (!reply && !refused) {
            // No track id, or SetPosition refused: move by the difference.
            double pos = 0;
            takeNumber(QRVLBusProperty(bus, target.c_str(), kPlayerIface, "Position", kCommandTimeoutMs), pos);
            auto delta = static_cast<gint64>(std::llround((seek - mpris::secondsOf(pos)) * 1e6));
            if (error) g_clear_error(&error);
            reply = QRVLBusCall(bus, target.c_str(), kPath, kPlayerIface, "Seek", g_variant_new("(x)", delta), nullptr,
                                kCommandTimeoutMs, &error);
        }
    } else {
        reply = QRVLBusCall(bus, target.c_str(), kPath, kPlayerIface, method, nullptr, nullptr, kCommandTimeoutMs,
                            &error);
    }
    if (reply) g_variant_unref(reply);
    if (error) g_error_free(error);
    g_object_unref(bus);
}
