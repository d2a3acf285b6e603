#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

namespace qrvl {

// A private connection to the session bus, or nullptr without one. Only an
// existing bus is used ($DBUS_SESSION_BUS_ADDRESS, else the socket in
// $XDG_RUNTIME_DIR): never an autolaunched daemon, which would outlive us.
// The caller owns the reference.
GDBusConnection* QRVLSessionBusOpen();

// Synchronous call on `bus` with a timeout; nullptr and `error` set on
// failure (the caller frees both).
GVariant* QRVLBusCall(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                      const char* method, GVariant* args, const char* replyType, int timeoutMs, GError** error);

// Bus names of the MPRIS players on the bus, sorted.
std::vector<std::string> QRVLMprisNames(GDBusConnection* bus, int timeoutMs);

// One property; nullptr when the player does not answer in time or lacks it.
GVariant* QRVLBusProperty(GDBusConnection* bus, const char* dest, const char* iface, const char* name,
                          int timeoutMs, GError** error = nullptr);

// The unique name (":1.42") that owns a well-known name; empty if none.
std::string QRVLBusNameOwner(GDBusConnection* bus, const std::string& name, int timeoutMs);

// A number however the player typed it (x, t, i, u or d); false for any
// other type and for a value that is not finite. `v` stays the caller's.
bool QRVLVariantNumber(GVariant* v, double& out);

// The process id behind a bus name, from the bus daemon; -1 if unknown.
int QRVLBusPid(GDBusConnection* bus, const char* name, int timeoutMs);

}  // namespace qrvl
