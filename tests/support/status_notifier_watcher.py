#!/usr/bin/python3
"""A StatusNotifierWatcher for the private test session, as a desktop's panel
runs one: tray items register with it and a test reads them back from its
RegisteredStatusNotifierItems property.

scripts/session.sh starts it on the session bus. It lets another watcher
replace it (a test that runs its own) and takes the name back when that one
goes. An item leaves the list when its owner leaves the bus.
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""


class Watcher:
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # (owner's unique name, "name/path" as registered)
        node = Gio.DBusNodeInfo.new_for_xml(XML)
        bus.register_object(PATH, node.interfaces[0], self.on_call, self.on_property, None)
        bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                             "/org/freedesktop/DBus", None, Gio.DBusSignalFlags.NONE, self.on_owner_changed)

    def emit(self, signal_name, args):
        self.bus.emit_signal(None, PATH, NAME, signal_name, args)

    def on_call(self, bus, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # An item names its object path (its owner is the sender) or its
            # own bus name (at the conventional path).
            entry = sender + arg if arg.startswith("/") else arg + "/StatusNotifierItem"
            if all(e != entry for _, e in self.items):
                self.items.append((sender, entry))
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
        elif method == "RegisterStatusNotifierHost":
            self.emit("StatusNotifierHostRegistered", None)
        invocation.return_value(None)

    def on_property(self, bus, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [entry for _, entry in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def on_owner_changed(self, bus, sender, path, interface, signal_name, params):
        name, _old, new = params.unpack()
        if new:
            return
        for owner, entry in [i for i in self.items if i[0] == name or i[1].startswith(name + "/")]:
            self.items.remove((owner, entry))
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    Watcher(bus)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.ALLOW_REPLACEMENT, None, None)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
