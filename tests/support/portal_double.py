#!/usr/bin/python3
"""A stand-in for the desktop portal's global shortcuts, for tests.

Owns org.freedesktop.portal.Desktop on the session bus it is given
(DBUS_SESSION_BUS_ADDRESS) and serves org.freedesktop.portal.GlobalShortcuts
at /org/freedesktop/portal/desktop the way the interface is documented:
CreateSession and BindShortcuts answer with a Request object path made of the
caller's name and its handle_token, and the result follows as that request's
Response signal; a bound shortcut's Activated signal carries the session
handle. The host registry (org.freedesktop.host.portal.Registry.Register) is
there too.

Prints what it is asked ("ready", "register APP", "session PATH",
"bind ID TRIGGER DESCRIPTION" per shortcut) and takes commands on standard
input: "activate ID" emits Activated (then Deactivated) for that shortcut.

Usage: portal_double.py [--keys K1,K2,... | --cancel]
  --keys: the keys the "desktop" binds, in the order the shortcuts are bound
  (empty: not bound); without it each shortcut gets its preferred trigger.
  --cancel: the user cancels the desktop's dialog (BindShortcuts answers 1).
"""

import sys
import time

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>
"""
OBJECTS = """
<node>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.portal.Session"><method name="Close"/></interface>
</node>
"""


def say(text):
    print(text, flush=True)


def sender_part(sender):
    return sender.lstrip(":").replace(".", "_")


def readable(trigger):
    # "CTRL+ALT+m" as a desktop would show it: "Ctrl+Alt+M".
    names = {"CTRL": "Ctrl", "ALT": "Alt", "SHIFT": "Shift", "LOGO": "Super", "NUM": "Num"}
    parts = trigger.split("+")
    return "+".join([names.get(p, p) for p in parts[:-1]] + [parts[-1].upper() if len(parts[-1]) == 1 else parts[-1]])


class Portal:
    def __init__(self, conn, keys, cancel):
        self.conn = conn
        self.keys = keys
        self.cancel = cancel
        self.sessions = {}  # session handle -> caller
        self.bound = {}  # session handle -> [(id, description, trigger description)]
        self.objects = Gio.DBusNodeInfo.new_for_xml(OBJECTS)
        self.exported = []

    def export(self, path, iface):
        info = self.objects.lookup_interface(iface)
        self.exported.append(self.conn.register_object(path, info, self.object_call, None, None))

    def object_call(self, conn, sender, path, iface, method, params, invocation):
        invocation.return_value(None)

    def respond(self, request, code, results):
        def emit():
            self.conn.emit_signal(None, request, "org.freedesktop.portal.Request", "Response",
                                  GLib.Variant("(ua{sv})", (code, results)))
            return False
        # After the method's own reply, as a real portal answers.
        GLib.timeout_add(20, emit)

    def request_path(self, sender, options):
        token = options.get("handle_token", "t%d" % len(self.exported))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        self.export(path, "org.freedesktop.portal.Request")
        return path

    def call(self, conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if method == "Register":
            say("register %s" % args[0])
            invocation.return_value(None)
        elif method == "CreateSession":
            options = args[0]
            request = self.request_path(sender, options)
            session = "%s/session/%s/%s" % (PATH, sender_part(sender), options.get("session_handle_token", "s"))
            self.export(session, "org.freedesktop.portal.Session")
            self.sessions[session] = sender
            say("session %s" % session)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            self.respond(request, 0, {"session_handle": GLib.Variant("s", session)})
        elif method in ("BindShortcuts", "ListShortcuts"):
            session = args[0]
            options = args[3] if method == "BindShortcuts" else args[1]
            request = self.request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            if session not in self.sessions or self.sessions[session] != sender:
                self.respond(request, 2, {})
                return
            if method == "BindShortcuts" and self.cancel:
                say("cancelled")
                self.respond(request, 1, {})
                return
            if method == "BindShortcuts":
                bound = []
                for i, (sid, props) in enumerate(args[1]):
                    preferred = props.get("preferred_trigger", "")
                    say("bind %s %s %s" % (sid, preferred, props.get("description", "")))
                    key = self.keys[i] if self.keys is not None and i < len(self.keys) else readable(preferred)
                    if key:
                        bound.append((sid, props.get("description", ""), key))
                self.bound[session] = bound
            shortcuts = [(sid, {"description": GLib.Variant("s", d), "trigger_description": GLib.Variant("s", k)})
                         for sid, d, k in self.bound.get(session, [])]
            self.respond(request, 0, {"shortcuts": GLib.Variant("a(sa{sv})", shortcuts)})

    def property(self, conn, sender, path, iface, name):
        return GLib.Variant("u", 1)

    def command(self, line):
        words = line.split()
        if len(words) == 2 and words[0] == "activate":
            stamp = int(time.monotonic() * 1000)
            for session, bound in self.bound.items():
                if any(sid == words[1] for sid, _, _ in bound):
                    for signal in ("Activated", "Deactivated"):
                        self.conn.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", signal,
                                              GLib.Variant("(osta{sv})", (session, words[1], stamp, {})))
            say("activated %s" % words[1])


def main():
    keys = None
    if len(sys.argv) == 3 and sys.argv[1] == "--keys":
        keys = sys.argv[2].split(",")
    cancel = sys.argv[1:] == ["--cancel"]
    loop = GLib.MainLoop()
    conn = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(conn, keys, cancel)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for iface in node.interfaces:
        conn.register_object(PATH, iface, portal.call, portal.property, None)

    def owned(*_):
        say("ready")

    def lost(*_):
        say("name lost")
        loop.quit()

    Gio.bus_own_name_on_connection(conn, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE, owned, lost)

    def stdin(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        portal.command(line)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      stdin)
    loop.run()


if __name__ == "__main__":
    main()
