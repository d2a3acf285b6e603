/*
 * Turns command-line options into action names and hands those to the application that owns kAppId
 * on the session bus. QRVLRemoteActions builds the list that QRVLSendRemote takes; both rely on
 * kRemoteActions, the first from option to action, the second backwards for its messages. Sending
 * is synchronous, one call after another over a private connection, and ends at the first failure.
 */
#include "platform/linux/RemoteCommands.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/SessionBus.h"

namespace qrvl {

namespace {

// The object GApplication exports itself at: the id with dots as slashes.
std::string objectPath() {
    std::string path = std::string("/") + kAppId;
    // "audio.qrvl.premium.app" becomes "/audio/qrvl/premium/app".
    for (char& c : path)
        if (c == '.') c = '/';
    return path;
}

// Messages name the option as typed, so "mono" maps back to "--mono"; an action outside the table
// is shown unchanged.
std::string optionOf(const std::string& action) {
    for (const RemoteAction& r : kRemoteActions)
        if (action == r.action) return r.option;
    return action;
}

}  // namespace

std::vector<std::string> QRVLRemoteActions(int argc, char** argv) {
    std::vector<std::string> out;
    // Starts at 1 to skip the program name. An option given twice is listed twice, and arguments
    // that match no option exactly are passed over.
    for (int i = 1; i < argc; ++i)
        for (const RemoteAction& r : kRemoteActions)
            if (std::strcmp(argv[i], r.option) == 0) out.emplace_back(r.action);
    return out;
}

int QRVLSendRemote(const std::vector<std::string>& actions) {
    GDBusConnection* bus = QRVLSessionBusOpen();
    if (!bus) {
        std::fprintf(stderr, "tessaway-quorvel: no session bus here, so no running Tessaway Quorvel can be reached\n");
        return 1;
    }
    int status = 0;
    const std::string path = objectPath();
    for (const std::string& action : actions) {
        GError* error = nullptr;
        // The standard interface every GApplication exports: no window, no
        // command line, just the action. No auto-start: a remote command
        // never starts the program.
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kAppId, path.c_str(), "org.freedesktop.Application", "ActivateAction",
            g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            continue;
        }
        // Both errors mean that nobody owns kAppId; other failures, such as the 3000 ms timeout,
        // are reported with their own text.
        const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        if (absent)
            std::fprintf(stderr, "tessaway-quorvel: Tessaway Quorvel is not running, so %s has nothing to act on\n",
                         optionOf(action).c_str());
        else
            std::fprintf(stderr, "tessaway-quorvel: Tessaway Quorvel did not take %s (%s)\n", optionOf(action).c_str(),
                         error->message);
        g_error_free(error);
        status = 1;
        // Later actions are not tried; those already accepted are not undone.
        break;
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return status;
}

}  // namespace qrvl
