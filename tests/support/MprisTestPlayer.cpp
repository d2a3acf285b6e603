// A small MPRIS player for the integration tests and the benchmarks: it
// claims whatever identity it is told to (Spotify's, QuickTime Player's, any
// other), plays a list of silent tracks on a clock of its own, and can be
// switched by the tests into bad behaviour: refusing control (access
// denied), never answering, vanishing in the middle of a call, publishing
// nonsense metadata. Every call it receives is written to stdout as one line.
//
//   qrvl_test_player --bus spotify --entry spotify --identity Spotify [--spotify]
//                    [--tracks 3] [--length-us 215000000] [--title Song] [--child PATH ARG...]
// Test control, on the same object: audio.qrvl.TestPlayer.SetDeny(b),
// SetHang(b), SetDieOnCall(b), SetNonsense(i).

#include <gio/gio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// main() registers each interface from this text, and GDBus checks incoming calls against it,
// which is why onCall() can unpack arguments with fixed formats. GetAll walks the same property
// lists. A property added here also needs a branch in property(), or Get answers with an error and
// GetAll leaves it out.
const char* kXml = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/><method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/><method name="Previous"/><method name="Pause"/><method name="PlayPause"/>
    <method name="Stop"/><method name="Play"/>
    <method name="Seek"><arg direction="in" type="x" name="Offset"/></method>
    <method name="SetPosition"><arg direction="in" type="o" name="TrackId"/><arg direction="in" type="x" name="Position"/></method>
    <method name="OpenUri"><arg direction="in" type="s" name="Uri"/></method>
    <signal name="Seeked"><arg type="x" name="Position"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
  <interface name="audio.qrvl.TestPlayer">
    <method name="SetDeny"><arg direction="in" type="b"/></method>
    <method name="SetHang"><arg direction="in" type="b"/></method>
    <method name="SetDieOnCall"><arg direction="in" type="b"/></method>
    <method name="SetNonsense"><arg direction="in" type="i"/></method>
  </interface>
</node>)";

// trackName() indexes this with i % 6, so the array length and that constant must change together.
const char* kTrackNames[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

// Options and playback state of the one player this process runs. main() fills the options before
// the bus connection exists; after that the D-Bus handlers change the state from the main loop.
struct Player {
    std::string bus, entry, identity, title = "Song";
    bool spotify = false;
    // Kept at 1 or more by the option parser, because setTrack() takes a remainder by it.
    int tracks = 3;
    // Microseconds, as are the positions below; the default is 215 seconds.
    gint64 lengthUs = 215000000;
    // state
    std::string status = "Paused";
    int track = 0;
    gint64 basePos = 0;      // position at baseAt
    gint64 baseAt = 0;       // monotonic microseconds
    bool deny = false, hang = false, dieOnCall = false;
    int nonsense = 0;
    GDBusConnection* conn = nullptr;
    std::vector<GDBusMethodInvocation*> held;  // calls left unanswered on purpose
    GMainLoop* loop = nullptr;
};

Player P;

// No timer runs: the position is worked out on demand from the last fixed point. With basePos at
// 10 s and baseAt 2 s ago, a playing track reports 12 s and a paused one 10 s. At the end of the
// track the result stays at lengthUs, while status and track remain as they were.
gint64 position() {
    gint64 pos = P.basePos;
    if (P.status == "Playing") pos += g_get_monotonic_time() - P.baseAt;
    if (pos > P.lengthUs) pos = P.lengthUs;
    return pos;
}

// Clamps to the track and starts a new fixed point. Both fields must change together, or time
// already counted in basePos would be added again by position().
void setPosition(gint64 us) {
    if (us < 0) us = 0;
    if (us > P.lengthUs) us = P.lengthUs;
    P.basePos = us;
    P.baseAt = g_get_monotonic_time();
}

// The division keeps names unique beyond the sixth track: 1 gives Bravo0 and 7 gives Bravo1. Track
// paths and URIs are built from these names, so a repeated name would make two tracks
// indistinguishable to callers.
std::string trackName(int i) { return kTrackNames[i % 6] + std::to_string(i / 6); }
std::string trackPath(int i) {
    return (P.spotify ? "/com/spotify/track/" : "/audio/qrvl/test/track/") + trackName(i);
}

// Builds the Metadata value for the current track and nonsense mode. The result is a floating
// reference, which the container it is put into takes over, so callers don't unref it.
GVariant* metadata() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    // Mode 1 keeps the expected D-Bus types but gives bad contents: a negative length, and control
    // characters in the texts.
    if (P.nonsense == 1) {
        g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(trackPath(P.track).c_str()));
        g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(-5000000));
        // The literal is split because a hex escape takes in as many hex digits as follow: joined
        // up, \x01 and the c of "controls" would become the single character 0x1c.
        g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string("Bad\tTitle\nwith\x01" "controls\x7f"));
        const char* artists[] = {"Tab\tArtist", nullptr};
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
        return g_variant_builder_end(&b);
    }
    // Mode 2 mostly breaks the types: a plain string for the track id, an integer title and a
    // floating-point artist.
    if (P.nonsense == 2) {
        g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_string("not a path"));
        // This one has the right type but the largest possible value, so a reader that adds to it
        // or scales it up overflows.
        g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(INT64_MAX));
        g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_int32(42));
        g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_double(NAN));
        return g_variant_builder_end(&b);
    }
    g_variant_builder_add(&b, "{sv}", "mpris:trackid", g_variant_new_object_path(trackPath(P.track).c_str()));
    g_variant_builder_add(&b, "{sv}", "mpris:length", g_variant_new_int64(P.lengthUs));
    // With the default title, the first track is called "Song Alpha0".
    std::string title = P.title + " " + trackName(P.track);
    g_variant_builder_add(&b, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
    const char* artists[] = {"Test Artist", nullptr};
    g_variant_builder_add(&b, "{sv}", "xesam:artist", g_variant_new_strv(artists, -1));
    if (P.spotify) {
        // Ends in the same track name that OpenUri accepts after "spotify:track:".
        std::string url = "https://open.spotify.com/track/" + trackName(P.track);
        g_variant_builder_add(&b, "{sv}", "xesam:url", g_variant_new_string(url.c_str()));
    }
    return g_variant_builder_end(&b);
}

// The one source of property values for Get, GetAll and the change signal, so the three agree. A
// null result means that the property does not exist: Get turns it into an error, the other two
// leave the entry out. Other results are floating references for the caller's container to take
// over.
GVariant* property(const std::string& iface, const std::string& name) {
    if (iface == "org.mpris.MediaPlayer2") {
        if (name == "Identity") return g_variant_new_string(P.identity.c_str());
        // Without --entry the property is missing rather than empty, as with a player that doesn't
        // offer it.
        if (name == "DesktopEntry") return P.entry.empty() ? nullptr : g_variant_new_string(P.entry.c_str());
        if (name == "SupportedUriSchemes") {
            const char* s[] = {"spotify", nullptr};
            return g_variant_new_strv(s, -1);
        }
        if (name == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
        if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList") return g_variant_new_boolean(FALSE);
        return nullptr;
    }
    if (iface == "org.mpris.MediaPlayer2.Player") {
        if (name == "PlaybackStatus") return g_variant_new_string(P.status.c_str());
        if (name == "LoopStatus") return g_variant_new_string("None");
        // NaN has the declared type, so it passes a type check and has to be caught by value.
        if (name == "Rate") return g_variant_new_double(P.nonsense == 2 ? NAN : 1.0);
        if (name == "Shuffle") return g_variant_new_boolean(FALSE);
        if (name == "Metadata") return metadata();
        if (name == "Volume") return g_variant_new_double(1.0);
        // In mode 2 the reply contradicts the declared type x, so a reader that unpacks an int64
        // without checking the type fails here.
        if (name == "Position") return P.nonsense == 2 ? g_variant_new_string("nonsense") : g_variant_new_int64(position());
        if (name == "MinimumRate" || name == "MaximumRate") return g_variant_new_double(1.0);
        // A prefix test: CanPlay, CanSeek and the other Can properties of this interface are true,
        // whereas those of the root interface above are false.
        if (name.rfind("Can", 0) == 0) return g_variant_new_boolean(TRUE);
    }
    return nullptr;
}

// Broadcasts PropertiesChanged with the new value of one Player property and an empty list of
// invalidated names. It needs P.conn, so it may be called only once main() has connected.
void changed(const char* name) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    if (GVariant* v = property("org.mpris.MediaPlayer2.Player", name)) g_variant_builder_add(&b, "{sv}", name, v);
    g_dbus_connection_emit_signal(P.conn, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                                  "PropertiesChanged",
                                  g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &b, nullptr), nullptr);
}

void setStatus(const char* s) {
    // A repeated Play or Pause sends no second signal and leaves the clock alone.
    if (P.status == s) return;
    // The position must be read before the status changes. Pausing 5 s after starting from 0 reads
    // 5 s here; read after the change, it would be the old basePos, 0, and the elapsed time would
    // be lost.
    gint64 pos = position();
    P.status = s;
    setPosition(pos);
    changed("PlaybackStatus");
}

void setTrack(int t) {
    // Wraps in both directions. The inner addition is needed because C++ keeps the sign of a
    // remainder: with 3 tracks, Previous from 0 gives -1 % 3 = -1, then 2, while Next from 2 gives
    // 0.
    P.track = (t % P.tracks + P.tracks) % P.tracks;
    setPosition(0);
    changed("Metadata");
}

void log(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Output to a file or pipe is buffered in blocks, so without the flush a waiting test would
    // not see the line, and _exit() in onCall() would discard it.
    std::fflush(stdout);
}

// Handles method calls and property access for the three interfaces. Test control comes first,
// then the bad behaviours in the order vanish, hang, deny, and then normal service. If several are
// switched on, the earliest in that order wins.
void onCall(GDBusConnection*, const char*, const char*, const char* ifaceC, const char* methodC, GVariant* params,
            GDBusMethodInvocation* inv, gpointer) {
    std::string iface = ifaceC, method = methodC;
    // Handled before the switches are looked at, so a test can still turn hanging or denial off
    // again.
    if (iface == "audio.qrvl.TestPlayer") {
        if (method == "SetNonsense") {
            gint32 mode = 0;
            g_variant_get(params, "(i)", &mode);
            P.nonsense = mode;
            // Announces the new metadata at once, so listeners meet it without having to ask or
            // wait for a track change.
            changed("Metadata");
        } else {
            // The "b" format writes a gboolean, which is int-sized, so the address of a C++ bool
            // must not be passed instead.
            gboolean on = FALSE;
            g_variant_get(params, "(b)", &on);
            if (method == "SetDeny") P.deny = on;
            if (method == "SetHang") P.hang = on;
            if (method == "SetDieOnCall") P.dieOnCall = on;
        }
        log("control " + method);
        g_dbus_method_invocation_return_value(inv, nullptr);
        return;
    }
    // For property calls the interface that matters is the first argument, not the one called. The
    // switches thus cover reading Player properties too, while Identity and DesktopEntry on the
    // root interface stay readable.
    std::string target = iface;
    if (iface == "org.freedesktop.DBus.Properties") {
        const char* i = nullptr;
        g_variant_get_child(params, 0, "&s", &i);
        target = i ? i : "";
    }
    bool player = target == "org.mpris.MediaPlayer2.Player";
    if (player && P.dieOnCall) {
        log("vanish " + method);
        // _exit() skips all cleanup, so no reply is sent; the bus sees the connection close and
        // releases the name.
        _exit(0);  // gone in the middle of the call
    }
    if (player && P.hang) {
        log("hang " + method);
        // The extra reference keeps the unanswered call alive. Nothing takes entries out of this
        // list, so turning the hang off affects new calls only, and earlier callers wait until
        // their own timeout.
        P.held.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(inv)));
        return;
    }
    if (player && P.deny) {
        log("deny " + method);
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Not allowed to control this player");
        return;
    }
    if (iface == "org.freedesktop.DBus.Properties") {
        if (method == "Get") {
            const char *i = nullptr, *n = nullptr;
            g_variant_get(params, "(&s&s)", &i, &n);
            GVariant* v = property(i, n);
            if (!v) {
                g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
                return;
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
        } else if (method == "GetAll") {
            const char* i = nullptr;
            g_variant_get(params, "(&s)", &i);
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
            // Parsed anew for each call and freed after the loop, since the property names used in
            // the loop belong to it.
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
            if (GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, i))
                for (GDBusPropertyInfo** p = info->properties; p && *p; ++p)
                    if (GVariant* v = property(i, (*p)->name)) g_variant_builder_add(&b, "{sv}", (*p)->name, v);
            g_dbus_node_info_unref(node);
            g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sv})", &b));
        } else {
            g_dbus_method_invocation_return_value(inv, nullptr);  // Set: accepted, ignored
        }
        // Property calls that get this far leave no line in the log, unlike the player methods
        // below.
        return;
    }
    std::string detail;
    if (method == "Play") setStatus("Playing");
    else if (method == "Pause") setStatus("Paused");
    else if (method == "PlayPause") setStatus(P.status == "Playing" ? "Paused" : "Playing");
    else if (method == "Stop") setStatus("Stopped");
    else if (method == "Next") setTrack(P.track + 1);
    else if (method == "Previous") setTrack(P.track - 1);
    else if (method == "Seek") {
        gint64 off = 0;
        g_variant_get(params, "(x)", &off);
        // Seek is relative and setPosition() clamps it: +10 s from 210 s in a 215 s track stops at
        // 215 s and does not move to the next track.
        setPosition(position() + off);
        detail = " " + std::to_string(off);
    } else if (method == "SetPosition") {
        const char* id = nullptr;
        gint64 us = 0;
        g_variant_get(params, "(&ox)", &id, &us);
        detail = std::string(" ") + id + " " + std::to_string(us);
        // A request naming a track that is no longer current, or a position outside the track, is
        // ignored but still logged and answered as a success. The range test is needed because
        // setPosition() would clamp such a value instead.
        if (trackPath(P.track) == id && us >= 0 && us <= P.lengthUs) setPosition(us);  // as MPRIS asks
    } else if (method == "OpenUri") {
        const char* uri = nullptr;
        g_variant_get(params, "(&s)", &uri);
        detail = std::string(" ") + uri;
        bool found = false;
        // With three tracks, "spotify:track:Bravo0" selects track 1 and starts it. Names are
        // unique, so at most one track matches.
        for (int t = 0; t < P.tracks; ++t)
            if ("spotify:track:" + trackName(t) == uri) {
                setTrack(t);
                setStatus("Playing");
                found = true;
            }
        if (!found) {
            log("call OpenUri" + detail + " (unknown)");
            g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", "Unknown URI");
            return;
        }
    }
    // Logged before the reply, so a caller that has its answer can already find the line in the
    // output. Signals from the state change were also sent ahead of the reply.
    log("call " + method + detail);
    g_dbus_method_invocation_return_value(inv, nullptr);
}

// With no property getter or setter given, GDBus passes Get, GetAll and Set to onCall() under the
// org.freedesktop.DBus.Properties interface.
const GDBusInterfaceVTable kVTable = {onCall, nullptr, nullptr, {nullptr}};

}  // namespace

// Reads the options, connects, publishes the object, claims the name, starts the optional child
// and then serves calls. Exit codes tell the failures apart: 2 for a missing --bus, 3 for no
// session bus, 4 for a name it could not get.
int main(int argc, char** argv) {
    std::vector<std::string> child;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument and moves i past it; at the end of the list it yields an
        // empty string, which the numeric options read as 0.
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        // Once --child has given the path, arguments that match no option here are collected for
        // the child. The player's own option names are still taken by the player, even after
        // --child.
        if (a == "--bus") P.bus = next();
        else if (a == "--entry") P.entry = next();
        else if (a == "--identity") P.identity = next();
        else if (a == "--title") P.title = next();
        else if (a == "--spotify") P.spotify = true;
        else if (a == "--tracks") P.tracks = std::max(1, std::atoi(next().c_str()));
        else if (a == "--length-us") P.lengthUs = std::atoll(next().c_str());
        else if (a == "--playing") P.status = "Playing";
        else if (a == "--child") child.push_back(next());  // a helper process of ours: PATH ARG...
        else if (!child.empty()) child.push_back(a);
    }
    if (P.bus.empty()) {
        std::fprintf(stderr, "usage: %s --bus NAME [--entry ID] [--identity NAME] [--spotify]\n", argv[0]);
        return 2;
    }
    // Starts the clock for --playing. Left at 0, baseAt would make position() add the whole
    // monotonic time and jump to the end of the track.
    P.baseAt = g_get_monotonic_time();
    GError* error = nullptr;
    P.conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!P.conn) {
        std::fprintf(stderr, "no session bus: %s\n", error ? error->message : "?");
        return 3;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // Objects go up before the name is requested, so a client that reacts to the name appearing
    // finds them in place.
    for (GDBusInterfaceInfo** i = node->interfaces; *i; ++i)
        g_dbus_connection_register_object(P.conn, "/org/mpris/MediaPlayer2", *i, &kVTable, nullptr, nullptr, nullptr);
    std::string name = "org.mpris.MediaPlayer2." + P.bus;
    GVariant* r = g_dbus_connection_call_sync(P.conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Stays 0 if the call itself fails or takes longer than 5 seconds, which the test below treats
    // like a refusal.
    guint32 reply = 0;
    if (r) {
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
    }
    // 1 means that this connection is now the primary owner. As the request doesn't queue, a name
    // held by another process gives a different code.
    if (reply != 1) {
        std::fprintf(stderr, "could not own %s\n", name.c_str());
        return 4;
    }
    if (!child.empty()) {
        std::vector<char*> args;
        // The pointers refer to the strings in child, which must not change until the spawn is
        // done; the null added below ends the list.
        for (std::string& c : child) args.push_back(c.data());
        args.push_back(nullptr);
        GPid pid = 0;
        // Our own child (no double fork), reaped by a child watch.
        if (g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, nullptr)) {
            // The watch is dispatched by the main loop, so a child that exits before the loop
            // starts is still reaped once it runs.
            g_child_watch_add(pid, [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
            log("child " + std::to_string(pid));
        }
    }
    // Printed once the name is owned, so a test can wait for this line before calling. Calls that
    // arrive before the loop runs are queued.
    log("ready " + name);
    P.loop = g_main_loop_new(nullptr, FALSE);
    // Nothing here quits the loop: the process ends by a signal, through SetDieOnCall, or when the
    // bus closes, since GLib's shared bus connection ends the process by default.
    g_main_loop_run(P.loop);
    return 0;
}
