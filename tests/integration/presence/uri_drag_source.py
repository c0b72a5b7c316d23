#!/usr/bin/python3
"""A drag source in a process of its own, as a file manager is: a window that
offers the addresses given on the command line as text/uri-list to an XDND
drag that starts on it. Prints "ready X Y" (the middle of the window on the
screen) once it is mapped, and "ended" when a drag of it ends."""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

uris = sys.argv[1:]


def say(text: str) -> None:
    print(text, flush=True)


def data_get(_widget, _context, data, _info, _time):
    data.set_uris(uris)


def drag_end(_widget, _context):
    say("ended")


def mapped(widget, _event):
    # Reported once the window manager has placed it.
    def report():
        x, y = widget.get_window().get_origin()[1:]
        say(f"ready {x + 100} {y + 60}")
        return GLib.SOURCE_REMOVE

    GLib.timeout_add(300, report)
    return False


window = Gtk.Window(title="uri drag source")
window.set_default_size(200, 120)
window.move(60, 60)
window.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                       Gdk.DragAction.COPY)
window.connect("drag-data-get", data_get)
window.connect("drag-end", drag_end)
window.connect("map-event", mapped)
window.connect("destroy", Gtk.main_quit)
window.add_events(Gdk.EventMask.STRUCTURE_MASK)
window.show_all()
Gtk.main()
