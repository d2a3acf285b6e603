/*
 * Carries out a fixed set of player scripts as D-Bus calls to an MPRIS player. run parses the text
 * into a form, finds the player's connection with playerOf, starts the program first if the form
 * is Play, and then reads or commands it through readReport, call and setPosition. Results come
 * back as text or as an error code that errorCode derives from the bus error. run holds mutex_
 * from start to end, and the helpers rely on that for bus_ and identities_, so scripts run one at
 * a time.
 */
#include "platform/linux/MprisBridge.h"

#include <gio/gdesktopappinfo.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/linux/AppIdentity.h"
#include "platform/linux/MprisText.h"
#include "platform/linux/ScriptForms.h"
#include "platform/linux/SessionBus.h"
#include "ui/ScaleView.h"

namespace qrvl {
namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayer = "org.mpris.MediaPlayer2.Player";
constexpr const char* kRoot = "org.mpris.MediaPlayer2";
// MPRIS's way of saying that nothing is current. It is a valid object path, so the path check
// alone does not catch it and it is compared separately.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// How long "play" waits for a player it had to start to appear on the bus.
constexpr double kLaunchWaitSeconds = 10.0;

// What matches no group becomes kNotUnderstood, which setPosition and the GoTo branch take as the
// player turning down that one method. Moving an error to another group changes those fallbacks.
int errorCode(const GError* e) {
    if (!e) return MprisBridge::kNotUnderstood;
    if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
        return ScriptBridge::kDenied;
    // GIO reports its own timeout in the G_IO_ERROR domain, while the bus reports one as a D-Bus
    // error, so both are tested.
    if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
        return MprisBridge::kTimedOut;
    if (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
        g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return MprisBridge::kNotRunning;
    return MprisBridge::kNotUnderstood;
}

// Leaves the reference with the caller. An array gives its first item, so artists "A" and "B" read
// as "A"; g_free releases just the array, as the strings belong to the variant. Track ids are
// accepted as object path or plain string.
std::string stringOf(GVariant* v) {
    if (!v) return {};
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v, nullptr);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        gsize n = 0;
        const gchar** items = g_variant_get_strv(v, &n);
        std::string out = n > 0 ? items[0] : "";
        g_free(items);
        return out;
    }
    return {};
}

// A value found comes with a new reference that the caller must release. Null stands for a missing
// key as well as for something that is no a{sv} dictionary.
GVariant* lookup(GVariant* dict, const char* key) {
    if (!dict || !g_variant_is_of_type(dict, G_VARIANT_TYPE_VARDICT)) return nullptr;
    return g_variant_lookup_value(dict, key, nullptr);
}

// Must hold before a string is passed to g_variant_new as "o", which requires a valid path.
bool isObjectPath(const std::string& s) { return !s.empty() && g_variant_is_object_path(s.c_str()); }

}  // namespace

// Both are kept exactly as received, unlike the cleaned title and artist, because the id is sent
// back to the player and compared with stored ones.
struct MprisBridge::Track {
    std::string trackId;  // mpris:trackid as the player gave it
    std::string url;      // xesam:url
};

MprisBridge::MprisBridge(int timeoutMs) : timeoutMs_(timeoutMs) {}

MprisBridge::~MprisBridge() {
    if (bus_) g_object_unref(bus_);
}

// The connection stays owned by this object. The cached identities go with a closed connection,
// because a new bus can give the same unique names to other programs. Null means there is no
// session bus; the next call tries again.
GDBusConnection* MprisBridge::bus() {
    if (bus_ && g_dbus_connection_is_closed(bus_)) {
        g_object_unref(bus_);
        bus_ = nullptr;
        identities_.clear();
    }
    if (!bus_) bus_ = QRVLSessionBusOpen();
    return bus_;
}

// Returns the unique name, so later calls reach this very connection and fail if it quits, rather
// than landing at a successor. With several players of one bundle, the first listed is taken.
std::string MprisBridge::playerOf(const std::string& bundle) {
    GDBusConnection* b = bus();
    if (!b || bundle.empty()) return {};
    std::set<std::string> live;
    std::string found;
    for (const std::string& name : QRVLMprisNames(b, timeoutMs_)) {
        std::string unique = QRVLBusNameOwner(b, name, timeoutMs_);
        if (unique.empty()) continue;
        live.insert(unique);
        auto it = identities_.find(unique);
        if (it == identities_.end()) {
            GVariant* de = QRVLBusProperty(b, unique.c_str(), kRoot, "DesktopEntry", timeoutMs_);
            std::string entry = stringOf(de);
            if (de) g_variant_unref(de);
            it = identities_.emplace(unique, ident::playerIdentity(entry, name)).first;
        }
        // The loop goes on after a match, since live must be complete before the cleanup below;
        // stopping early would drop cached players that are still there.
        if (found.empty() && it->second == bundle) found = unique;
    }
    for (auto it = identities_.begin(); it != identities_.end();)
        it = live.count(it->first) ? std::next(it) : identities_.erase(it);
    return found;
}

// "play" to a scripted player that is not running starts it, as telling it
// to play would. Started through its desktop entry, detached from us.
bool MprisBridge::launch(const std::string& bundle) {
    std::vector<std::string> ids = {bundle};
    // The same program is installed under different desktop ids, so they are tried in turn until
    // one exists and starts.
    if (bundle == ident::kSpotify) ids = {"spotify", "com.spotify.Client", bundle};
    for (const std::string& id : ids) {
        GDesktopAppInfo* info = g_desktop_app_info_new((id + ".desktop").c_str());
        if (!info) continue;
        GError* error = nullptr;
        GAppLaunchContext* ctx = ScaleView::launchContext();
        // Success means the program was started, not that its player is on the bus yet; run polls
        // for that.
        gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, ctx, &error);
        g_object_unref(ctx);
        if (error) {
            RefMuteLog("script: could not start " + bundle + ": " + error->message);
            g_error_free(error);
        }
        g_object_unref(info);
        if (ok) return true;
    }
    return false;
}

// Writes to the log just for refusals and timeouts. Ordinary outcomes, such as a player that is
// not running, go back to the caller silently.
ScriptBridge::Result MprisBridge::fail(int code, const std::string& bundle, const std::string& why) {
    Result r;
    r.error = code;
    if (code == kDenied || code == kTimedOut) RefMuteLog("script: " + bundle + " " + why);
    return r;
}

// ok means that the player replied to the method, not that its playback has already changed.
ScriptBridge::Result MprisBridge::call(const std::string& player, const char* method, GVariant* args) {
    Result r;
    GError* error = nullptr;
    GVariant* reply = QRVLBusCall(bus(), player.c_str(), kPath, kPlayer, method, args, nullptr, timeoutMs_, &error);
    if (reply) {
        g_variant_unref(reply);
        r.ok = true;
        return r;
    }
    r.error = errorCode(error);
    if (error) g_error_free(error);
    return r;
}

// One GetAll fetches status, position and metadata together, so they describe the same moment. A
// property the player leaves out keeps its default in the report, and the read still succeeds.
ScriptBridge::Result MprisBridge::readReport(const std::string& player, PlayerReport& report, Track& track) {
    Result r;
    GError* error = nullptr;
    GVariant* reply = QRVLBusCall(bus(), player.c_str(), kPath, "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", kPlayer), "(a{sv})", timeoutMs_, &error);
    if (!reply) {
        r.error = errorCode(error);
        if (error) g_error_free(error);
        return r;
    }
    GVariant* props = g_variant_get_child_value(reply, 0);
    GVariant* status = lookup(props, "PlaybackStatus");
    report.status = stringOf(status);
    if (status) g_variant_unref(status);
    double v = 0;
    GVariant* pos = lookup(props, "Position");
    if (QRVLVariantNumber(pos, v)) report.position = mpris::secondsOf(v);
    if (pos) g_variant_unref(pos);
    if (GVariant* meta = lookup(props, "Metadata")) {
        auto text = [&](const char* key) {
            GVariant* x = lookup(meta, key);
            std::string s = stringOf(x);
            if (x) g_variant_unref(x);
            return s;
        };
        track.trackId = text("mpris:trackid");
        track.url = text("xesam:url");
        report.title = mpris::cleanText(text("xesam:title"));
        report.artist = mpris::cleanText(text("xesam:artist"));
        GVariant* len = lookup(meta, "mpris:length");
        if (QRVLVariantNumber(len, v)) report.length = mpris::secondsOf(v);
        if (len) g_variant_unref(len);
        g_variant_unref(meta);
    }
    // A title alone is enough, for players that give no track id. An empty id or NoTrack without a
    // title means nothing is loaded.
    report.hasTrack = (!track.trackId.empty() && track.trackId != kNoTrack) || !report.title.empty();
    g_variant_unref(props);
    g_variant_unref(reply);
    r.ok = true;
    return r;
}

// SetPosition needs the current track's id; players without one, or that
// refuse it, are moved by the difference instead.
ScriptBridge::Result MprisBridge::setPosition(const std::string& player, double seconds) {
    PlayerReport report;
    Track track;
    Result r = readReport(player, report, track);
    if (!r.ok) return r;
    // Kept within the track, because MPRIS ignores a SetPosition past the end and treats such a
    // Seek like Next. A length of 0 is unknown and sets no upper bound: 250 in a track of 200
    // becomes 200, sent as 200000000 microseconds.
    if (seconds < 0) seconds = 0;
    if (report.length > 0 && seconds > report.length) seconds = report.length;
    auto micros = static_cast<gint64>(std::llround(seconds * 1e6));
    if (isObjectPath(track.trackId) && track.trackId != kNoTrack) {
        r = call(player, "SetPosition", g_variant_new("(ox)", track.trackId.c_str(), micros));
        // Just kNotUnderstood goes on to Seek. After a refusal or a lost player, Seek would fare
        // no better, and after a timeout the move may still have happened.
        if (r.ok || r.error == kDenied || r.error == kTimedOut || r.error == kNotRunning) return r;
    }
    // Relative to the position read above: at 30 with 12.5 wanted, the player is sent -17500000.
    auto delta = static_cast<gint64>(std::llround((seconds - report.position) * 1e6));
    return call(player, "Seek", g_variant_new("(x)", delta));
}

ScriptBridge::Result MprisBridge::run(const std::string& bundle, const std::string& body) {
    // Held through the launch wait and the pauses below too, so another script may wait for many
    // seconds.
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is matched against known forms and not executed; what is not recognized ends here,
    // before the bus is used.
    ScriptForm form = QRVLParseScript(body);
    if (form.kind == ScriptForm::Unknown) {
        RefMuteLog("script: refused an unknown script for " + bundle);
        return fail(kSyntax, bundle, "unknown script");
    }
    if (!bus()) return fail(kNotRunning, bundle, "no session bus");

    std::string player = playerOf(bundle);
    // Play alone starts a program; other forms report kNotRunning. The player is looked for about
    // every 200 ms until it shows up or the time is over.
    if (player.empty() && form.kind == ScriptForm::Play && launch(bundle)) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLaunchWaitSeconds);
        while (player.empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            player = playerOf(bundle);
        }
    }
    if (player.empty()) return fail(kNotRunning, bundle, "is not running");

    const bool spotify = bundle == ident::kSpotify;
    PlayerReport report;
    Track track;
    Result r;
    switch (form.kind) {
    case ScriptForm::ReadPlayer:
    case ScriptForm::ReadDocument: {
        r = readReport(player, report, track);
        if (!r.ok) break;
        bool document = form.kind == ScriptForm::ReadDocument;
        // A player with no current track cannot say its name: a scripting
        // error for the players, an empty answer for the document form.
        if (!report.hasTrack && !document) return fail(kCantGet, bundle, "has no current track");
        r.text = QRVLReadAnswer(report, document, spotify);
        break;
    }
    case ScriptForm::Play: r = call(player, "Play", nullptr); break;
    case ScriptForm::Pause: r = call(player, "Pause", nullptr); break;
    case ScriptForm::PlayPause: r = call(player, "PlayPause", nullptr); break;
    case ScriptForm::NextTrack: r = call(player, "Next", nullptr); break;
    case ScriptForm::PreviousTrack: r = call(player, "Previous", nullptr); break;
    case ScriptForm::SetPosition: r = setPosition(player, form.seconds); break;
    case ScriptForm::TrackId:
    case ScriptForm::PersistentId:
        r = readReport(player, report, track);
        if (!r.ok) break;
        if (!report.hasTrack) return fail(kCantGet, bundle, "has no current track");
        // Spotify's id is derived from track id and URL; others get the raw mpris:trackid. The
        // play forms below compare ids in the same way, so one read here can be recognized there.
        r.text = form.kind == ScriptForm::TrackId && spotify ? mpris::spotifyTrackId(track.trackId, track.url)
                                                            : track.trackId;
        break;
    case ScriptForm::PlaySpotifyTrack:
    case ScriptForm::PlayMusicTrack: {
        r = readReport(player, report, track);
        if (!r.ok) break;
        std::string current = form.kind == ScriptForm::PlaySpotifyTrack && spotify
                                  ? mpris::spotifyTrackId(track.trackId, track.url)
                                  : track.trackId;
        // The wanted track is already loaded, so it resumes where it is and the stored position is
        // not applied.
        if (report.hasTrack && current == form.trackId) {
            r = call(player, "Play", nullptr);
            break;
        }
        if (form.kind == ScriptForm::PlaySpotifyTrack) {
            // OpenUri accepts other kinds of address as well, so the id is checked before it is
            // handed over.
            if (!mpris::isSpotifyUri(form.playId)) return fail(kCantGet, bundle, "was asked for a track that is no Spotify URI");
            r = call(player, "OpenUri", g_variant_new("(s)", form.playId.c_str()));
            if (!r.ok) break;
            // setPosition reads track id and length again; without the pause it could still find
            // the previous track's and move within that.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the script's "delay 0.3"
        } else {
            // A library track by id: only players with a track list can go to one.
            if (!isObjectPath(form.playId)) return fail(kCantGet, bundle, "was asked for a track it cannot find");
            // GoTo belongs to the TrackList interface, so it cannot go through call, which
            // addresses the Player one. That interface is optional, hence a method not understood
            // is reported as kCantGet.
            GError* error = nullptr;
            GVariant* reply = QRVLBusCall(bus(), player.c_str(), kPath, "org.mpris.MediaPlayer2.TrackList", "GoTo",
                                          g_variant_new("(o)", form.playId.c_str()), nullptr, timeoutMs_, &error);
            if (!reply) {
                int code = errorCode(error);
                if (error) g_error_free(error);
                return fail(code == kNotUnderstood ? kCantGet : code, bundle, "refused to go to a track");
            }
            g_variant_unref(reply);
            r = call(player, "Play", nullptr);
            if (!r.ok) break;
        }
        r = setPosition(player, form.seconds);
        break;
    }
    case ScriptForm::DocumentPlay:
    case ScriptForm::DocumentPause:
    case ScriptForm::DocumentPlayPause:
    case ScriptForm::DocumentSetTime:
        r = readReport(player, report, track);
        // With nothing loaded r.ok is still true, so the script succeeds without a command being
        // sent.
        if (!r.ok || !report.hasTrack) break;  // no document open: nothing to do
        // The toggle is decided from the status just read: "Playing" sends Pause, while "Paused",
        // "Stopped" or an empty status sends Play.
        if (form.kind == ScriptForm::DocumentPlay) r = call(player, "Play", nullptr);
        else if (form.kind == ScriptForm::DocumentPause) r = call(player, "Pause", nullptr);
        else if (form.kind == ScriptForm::DocumentPlayPause) r = call(player, report.status == "Playing" ? "Pause" : "Play", nullptr);
        else r = setPosition(player, form.seconds);
        break;
    case ScriptForm::Unknown: break;
    }
    // The wording about time is seen for timeouts alone, since fail logs just those and refusals.
    // An error of 0 is turned into kNotUnderstood, so a failure carries a code.
    if (!r.ok) return fail(r.error ? r.error : kNotUnderstood, bundle, r.error == kDenied ? "refused control" : "did not answer in time");
    if (form.kind != ScriptForm::ReadPlayer && form.kind != ScriptForm::ReadDocument && form.kind != ScriptForm::TrackId &&
        form.kind != ScriptForm::PersistentId)
        r.text.clear();
    return r;
}

}  // namespace qrvl
