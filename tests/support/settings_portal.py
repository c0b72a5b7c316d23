#!/usr/bin/python3
"""A stand-in for the desktop's settings portal on the private session bus:
org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop with the
org.freedesktop.portal.Settings interface, holding only the
org.freedesktop.appearance color-scheme (0 no preference, 1 dark, 2 light).

    settings_portal.py [INITIAL_SCHEME]

It prints "ready" once it owns its name. Each line on stdin of the form
"color-scheme N" changes the value and emits SettingChanged, as the real
portal does when the person switches the desktop's style. It ends at the end
of stdin or on SIGTERM.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
XML = """<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>"""


class Portal:
    def __init__(self, bus, scheme):
        self.bus = bus
        self.scheme = scheme
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        bus.register_object(PATH, node.interfaces[0], self.on_call, self.on_property, None)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        scheme = GLib.Variant("u", self.scheme)
        if method == "ReadAll":
            (namespaces,) = params.unpack()
            wanted = not namespaces or any(n in (NAMESPACE, "", "org.freedesktop.*") for n in namespaces)
            table = {NAMESPACE: {"color-scheme": scheme}} if wanted else {}
            invocation.return_value(GLib.Variant("(a{sa{sv}})", (table,)))
            return
        namespace, key = params.unpack()
        if namespace != NAMESPACE or key != "color-scheme":
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        # Read wraps the value in one variant more, as the portal always has.
        value = GLib.Variant("v", scheme) if method == "Read" else scheme
        invocation.return_value(GLib.Variant("(v)", (value,)))

    def on_property(self, bus, sender, path, interface, name):
        return GLib.Variant("u", 2) if name == "version" else None

    def set_scheme(self, scheme):
        self.scheme = scheme
        self.bus.emit_signal(None, PATH, IFACE, "SettingChanged",
                             GLib.Variant("(ssv)", (NAMESPACE, "color-scheme", GLib.Variant("u", scheme))))
        self.bus.flush_sync(None)


def main():
    scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = Portal(bus, scheme)

    def owned(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name taken by another portal", file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, owned, lost)

    def on_line(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        parts = line.split()
        if len(parts) == 2 and parts[0] == "color-scheme":
            portal.set_scheme(int(parts[1]))
            print("changed", parts[1], flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
