/*
 * Wraps the blocking GDBus calls used to find and query MPRIS players. QRVLSessionBusOpen makes
 * the connection that the other functions take as their first argument, and the queries all go
 * through QRVLBusCall, which sets the timeout and flags. Each query unpacks the reply, copies or
 * references what it needs and then releases it. Apart from QRVLBusCall and QRVLBusProperty, which
 * can pass on a GError, a failed query shows only as an empty or -1 result.
 */
#include "platform/linux/SessionBus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace qrvl {

GDBusConnection* QRVLSessionBusOpen() {
    std::string address;
    // A variable that is set but empty counts as unset. When this one has a value the runtime
    // directory is not tried, even if connecting then fails.
    if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) {
        address = a;
    } else if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        std::string path = std::string(run) + "/bus";
        struct stat st {};
        // With XDG_RUNTIME_DIR at /run/user/1000 the address is "unix:path=/run/user/1000/bus",
        // used only if a socket is really there.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) address = "unix:path=" + path;
    }
    if (address.empty()) return nullptr;
    GError* error = nullptr;
    // The message bus flag makes GIO register with the daemon and get a unique name, without which
    // the bus would not route calls.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    // With exit-on-close set, GIO would end the whole process when the bus goes away.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// A floating `args` is consumed by the call. With a `replyType`, a reply of another type becomes
// an error, which is why the callers below unpack without checking. The no-auto-start flag keeps a
// query from launching the program it asks about.
GVariant* QRVLBusCall(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                      const char* method, GVariant* args, const char* replyType, int timeoutMs, GError** error) {
    return g_dbus_connection_call_sync(bus, dest, path, iface, method, args,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       timeoutMs, nullptr, error);
}

std::vector<std::string> QRVLMprisNames(GDBusConnection* bus, int timeoutMs) {
    std::vector<std::string> names;
    GVariant* reply = QRVLBusCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "ListNames", nullptr, "(as)", timeoutMs, nullptr);
    if (!reply) return names;
    GVariantIter* it = nullptr;
    const char* name = nullptr;
    g_variant_get(reply, "(as)", &it);
    // "&s" lends a pointer into the reply, so each name is copied before the reply is released.
    while (g_variant_iter_next(it, "&s", &name))
        if (g_str_has_prefix(name, "org.mpris.MediaPlayer2.")) names.emplace_back(name);
    g_variant_iter_free(it);
    g_variant_unref(reply);
    // The daemon promises no order; sorting gives the same list for the same set of players.
    std::sort(names.begin(), names.end());
    return names;
}

bool QRVLVariantNumber(GVariant* v, double& out) {
    if (!v) return false;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) out = static_cast<double>(g_variant_get_int64(v));
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT64)) out = static_cast<double>(g_variant_get_uint64(v));
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
    else if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) out = g_variant_get_double(v);
    else return false;
    // Only a double can fail this test, and `out` has then already been overwritten.
    return std::isfinite(out);
}

std::string QRVLBusNameOwner(GDBusConnection* bus, const std::string& name, int timeoutMs) {
    GVariant* reply = QRVLBusCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)", timeoutMs, nullptr);
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string unique = owner ? owner : "";
    g_variant_unref(reply);
    return unique;
}

GVariant* QRVLBusProperty(GDBusConnection* bus, const char* dest, const char* iface, const char* name,
                          int timeoutMs, GError** error) {
    GVariant* reply = QRVLBusCall(bus, dest, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", iface, name), "(v)", timeoutMs, error);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // Takes the value out of its variant wrapper with a reference of its own, so it outlives the
    // reply; the caller must unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

int QRVLBusPid(GDBusConnection* bus, const char* name, int timeoutMs) {
    GVariant* reply = QRVLBusCall(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)", timeoutMs, nullptr);
    if (!reply) return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    // The bus sends an unsigned 32-bit number; 0 and values from 0x7fffffff up become -1.
    return pid > 0 && pid < 0x7fffffff ? static_cast<int>(pid) : -1;
}

}  // namespace qrvl
