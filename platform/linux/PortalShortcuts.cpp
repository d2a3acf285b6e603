/*
 * Registers the program's actions as global shortcuts with the desktop portal over D-Bus and
 * reports when one is pressed. The work is a chain of asynchronous steps: identify the program,
 * check that the shortcuts interface exists, create a session, bind the actions. Each step is
 * started from the answer to the one before, and a failure ends the chain. The outcome is reported
 * once through the done callback; afterwards signals from the portal bring activations and changed
 * triggers. All of this state lives in one object, whose destructor cancels pending calls and
 * closes the session.
 */
#include "platform/linux/PortalShortcuts.h"

#include <gio/gio.h>

#include "platform/Log.h"
#include "platform/linux/SessionBus.h"

namespace qrvl {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// A portal that has to be started first may take a moment; one that does not
// answer in this time is taken to be absent.
constexpr int kCallTimeoutMs = 5000;

// The portal names its request and session objects after our unique name:
// without the colon, dots as underscores.
std::string senderPart(GDBusConnection* bus) {
    // A unique name of ":1.42" becomes "1_42". A connection without a unique name gives an empty
    // string.
    std::string name = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

// Each reply callback that receives the object as data tests this before using it. Destroying the
// object cancels its calls, and their callbacks run later, when that pointer is no longer valid.
bool cancelled(GError* e) { return e && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// GLib delivers the replies and signals in the main context that was the thread's default when the
// call or subscription was made, so the fields carry no lock. The raw `this` given to GLib stays
// usable because the destructor cancels the calls and removes the subscriptions.
struct PortalShortcuts::Impl {
    GDBusConnection* bus = nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::string appId;
    std::vector<Action> actions;
    Activated activated;
    Done done;
    Changed changed;
    std::string sender;
    // Empty until the portal has created a session. The signal handlers compare against it, and
    // the destructor closes the session only if it is set.
    std::string session;
    // Counted up for each request, so that no two requests on this connection share a token and
    // thus a response path.
    int tokens = 0;
    // Subscription ids; 0 means not subscribed.
    guint responseSub = 0, activatedSub = 0, changedSub = 0;
    std::string responsePath;
    // There is one slot for the pending handler, so only one request may be under way at a time.
    // The chain of steps keeps to this.
    std::function<void(guint32, GVariant*)> onResponse;
    bool answered = false;

    // The first outcome wins, and later calls are ignored. The caller therefore gets a single
    // answer, even if a failed call is followed by a late response.
    void finish(bool ok, const Triggers& triggers) {
        if (answered) return;
        answered = true;
        if (done) done(ok, triggers);
    }
    void fail(const std::string& why) {
        RefMuteLog("hot keys: " + why);
        finish(false, {});
    }

    // The result has one entry per action, in the order of `actions`, whatever order the portal
    // lists them in. With three actions and only the second one in the list, entries 0 and 2 keep
    // their default value. Ids that match no action are skipped.
    Triggers triggersOf(GVariant* shortcuts) const {
        Triggers out(actions.size());
        GVariantIter it;
        g_variant_iter_init(&it, shortcuts);
        const char* id = nullptr;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
            const char* trigger = nullptr;
            for (std::size_t i = 0; i < actions.size(); ++i)
                if (actions[i].id == id && g_variant_lookup(props, "trigger_description", "&s", &trigger))
                    out[i] = trigger;
            // The "@" in the format hands out a new reference on each round, which has to be
            // dropped here.
            g_variant_unref(props);
        }
        return out;
    }

    // --- the Request/Response pattern ---------------------------------------
    // The answer to a request comes as a Response signal on the request's own
    // object, whose path follows from our name and the token we chose. The
    // subscription is made before the call, so no answer can slip past.
    void watchResponse(const std::string& path) {
        // Also used to move to another path while a request is pending. The old subscription is
        // removed first, so that one response can't be handled twice.
        if (responseSub) g_dbus_connection_signal_unsubscribe(bus, responseSub);
        responsePath = path;
        responseSub = g_dbus_connection_signal_subscribe(bus, nullptr, "org.freedesktop.portal.Request", "Response",
                                                         path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         &Impl::responded, this, nullptr);
    }
    static void responded(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
        // A request is answered once, so the subscription ends with the first well-formed
        // response.
        g_dbus_connection_signal_unsubscribe(self->bus, self->responseSub);
        self->responseSub = 0;
        guint32 code = 0;
        GVariant* results = nullptr;
        g_variant_get(params, "(u@a{sv})", &code, &results);
        // The handler is moved out and the slot cleared before the call, because the handler may
        // start the next request. The one for CreateSession calls bind(), which fills onResponse
        // and responseSub again; clearing them afterwards would wipe out the new request.
        auto then = std::move(self->onResponse);
        self->onResponse = nullptr;
        if (then) then(code, results);
        // Released only after the handler has run, since handlers read strings that point into it.
        g_variant_unref(results);
    }
    // `args` builds the call's arguments around the options with the token.
    void request(const char* method, const std::function<GVariant*(GVariant* options)>& args,
                 std::function<void(guint32, GVariant*)> then) {
        // With sender "1_42" and the first token, the watched path is
        // /org/freedesktop/portal/desktop/request/1_42/qrvl1. The method's direct reply carries
        // only the request's path; the real result arrives later as the Response signal and goes
        // to `then`.
        std::string token = "qrvl" + std::to_string(++tokens);
        watchResponse(std::string(kPortalPath) + "/request/" + sender + "/" + token);
        onResponse = std::move(then);
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        // Creating a session needs a second token, from which the portal names the session object.
        // The other methods get only the handle token.
        if (std::string(method) == "CreateSession")
            g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string("qrvl"));
        g_dbus_connection_call(
            bus, kPortal, kPortalPath, kShortcuts, method, args(g_variant_builder_end(&options)), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                GError* e = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                // Nothing behind `data` may be touched in this case, as the object may already be
                // destroyed.
                if (cancelled(e)) {
                    g_error_free(e);
                    return;
                }
                auto* self = static_cast<Impl*>(data);
                if (!reply) {
                    self->fail(std::string("the shortcuts portal refused (") + e->message + ")");
                    g_error_free(e);
                    return;
                }
                // Older portals chose the path themselves.
                const char* handle = nullptr;
                // The handle points into the reply, so the reply is released only after the
                // comparison and the new subscription.
                g_variant_get(reply, "(&o)", &handle);
                if (self->responsePath != handle) self->watchResponse(handle);
                g_variant_unref(reply);
            },
            this);
    }

    // --- the steps -------------------------------------------------------------
    void start() {
        // Programs outside a sandbox tell the portal who they are, before any
        // other call on the connection (portals older than this lack the
        // registry; that is no reason to stop).
        g_dbus_connection_call(
            bus, kPortal, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
            g_variant_new("(s@a{sv})", appId.c_str(), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                GError* e = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                if (reply) g_variant_unref(reply);
                if (cancelled(e)) {
                    g_error_free(e);
                    return;
                }
                auto* self = static_cast<Impl*>(data);
                // Only a missing service or a timeout ends the chain here. Any other error, such
                // as an unknown method from a portal without the registry, lets it go on to the
                // version check.
                const bool absent = e && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                                          g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
                if (e) g_error_free(e);
                if (absent) self->fail("no desktop portal on the session bus");
                else self->checkVersion();
            },
            this);
    }

    // Reading the property is a probe for the interface. The version number itself is not looked
    // at: any reply leads on to creating the session, and an error means there are no global
    // shortcuts.
    void checkVersion() {
        g_dbus_connection_call(
            bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kShortcuts, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
            kCallTimeoutMs, cancel,
            +[](GObject* src, GAsyncResult* res, gpointer data) {
                GError* e = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                if (cancelled(e)) {
                    g_error_free(e);
                    return;
                }
                auto* self = static_cast<Impl*>(data);
                if (!reply) {
                    g_error_free(e);
                    self->fail("the desktop portal offers no global shortcuts");
                    return;
                }
                g_variant_unref(reply);
                self->createSession();
            },
            this);
    }

    void createSession() {
        request(
            "CreateSession", [](GVariant* options) { return g_variant_new("(@a{sv})", options); },
            [this](guint32 code, GVariant* results) {
                const char* handle = nullptr;
                // Response code 0 is success. The handle is accepted as a plain string or as an
                // object path, because a lookup for one type does not match a value of the other.
                if (code != 0 || !(g_variant_lookup(results, "session_handle", "&s", &handle) ||
                                   g_variant_lookup(results, "session_handle", "&o", &handle))) {
                    fail("the shortcuts portal gave no session (response " + std::to_string(code) + ")");
                    return;
                }
                // Copied here, because the handle points into the results, which are released
                // after this handler returns.
                session = handle;
                // Subscribed before binding, so that an activation or a change right after the
                // binding is not missed.
                watchSession();
                bind();
            });
    }

    void watchSession() {
        activatedSub = g_dbus_connection_signal_subscribe(
            bus, nullptr, kShortcuts, "Activated", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
                auto* self = static_cast<Impl*>(data);
                // The type is checked first because g_variant_get() requires the value to match
                // its format string.
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
                const char* session = nullptr;
                const char* id = nullptr;
                g_variant_get(params, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
                // The signal comes from the portal's common object and names its session as an
                // argument, so those for other sessions have to be filtered out.
                if (self->session != session) return;
                // The portal speaks in ids, while the caller is given the action's index in the
                // list it passed to start().
                for (std::size_t i = 0; i < self->actions.size(); ++i)
                    if (self->actions[i].id == id && self->activated) self->activated(static_cast<int>(i));
            },
            this, nullptr);
        changedSub = g_dbus_connection_signal_subscribe(
            bus, nullptr, kShortcuts, "ShortcutsChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
                auto* self = static_cast<Impl*>(data);
                if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
                const char* session = nullptr;
                GVariant* shortcuts = nullptr;
                g_variant_get(params, "(&o@a(sa{sv}))", &session, &shortcuts);
                // The signal carries a list of shortcuts, from which a full set of entries is
                // built. The caller gets a value for each action, not just for those that changed.
                if (self->session == session && self->changed) self->changed(self->triggersOf(shortcuts));
                g_variant_unref(shortcuts);
            },
            this, nullptr);
    }

    void bind() {
        request(
            "BindShortcuts",
            [this](GVariant* options) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
                // The id is what comes back in Activated and in the trigger lists, so it must be
                // distinct for each action. The preferred trigger is only a proposal; the triggers
                // in effect are read from the response.
                for (const Action& a : actions) {
                    GVariantBuilder props;
                    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(a.description.c_str()));
                    g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                          g_variant_new_string(a.preferred.c_str()));
                    g_variant_builder_add(&list, "(s@a{sv})", a.id.c_str(), g_variant_builder_end(&props));
                }
                // The finished builders and the options are floating references, which the new
                // tuple takes over, so nothing is released here.
                return g_variant_new("(o@a(sa{sv})s@a{sv})", session.c_str(), g_variant_builder_end(&list), "",
                                     options);
            },
            [this](guint32 code, GVariant* results) {
                if (code == 1) {
                    fail("the desktop's shortcuts dialog was cancelled");
                    return;
                }
                // The lookup gives null if the entry is missing or has another type. Both cases,
                // and any code other than 0 or 1, end in the same failure below.
                GVariant* shortcuts = code == 0 ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                                                : nullptr;
                if (!shortcuts) {
                    fail("the shortcuts portal bound nothing (response " + std::to_string(code) + ")");
                    return;
                }
                Triggers t = triggersOf(shortcuts);
                g_variant_unref(shortcuts);
                // Success means that the portal answered with a list. The list may lack some of
                // the actions, and their entries then stay at the default value.
                finish(true, t);
            });
    }

    ~Impl() {
        // Cancelling comes first, so that replies still pending end as cancelled and their
        // callbacks leave this object alone.
        g_cancellable_cancel(cancel);
        if (bus) {
            for (guint id : {responseSub, activatedSub, changedSub})
                if (id) g_dbus_connection_signal_unsubscribe(bus, id);
            // Sent without the cancellable, which is already cancelled and would stop the call,
            // and without a callback, as nobody is left to receive the answer. The flush below
            // makes sure that the message is written out before the connection is released.
            if (!session.empty())
                g_dbus_connection_call(bus, kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close",
                                       nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_object_unref(cancel);
    }
};

PortalShortcuts::PortalShortcuts() : impl_(std::make_unique<Impl>()) {}
PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::start(const std::string& appId, std::vector<Action> actions, Activated activated, Done done,
                            Changed changed) {
    // The callbacks are stored before anything can fail, because fail() reports through `done`.
    // Without a session bus, `done` is therefore called before this method returns.
    Impl& s = *impl_;
    s.appId = appId;
    s.actions = std::move(actions);
    s.activated = std::move(activated);
    s.done = std::move(done);
    s.changed = std::move(changed);
    // A connection of our own: the portal knows its clients by connection,
    // and GTK's shared one may already have spoken to it.
    s.bus = QRVLSessionBusOpen();
    if (!s.bus) {
        s.fail("no session bus, so no shortcuts portal");
        return;
    }
    // Needed before the first request, since the response path is built from it.
    s.sender = senderPart(s.bus);
    s.start();
}

}  // namespace qrvl
