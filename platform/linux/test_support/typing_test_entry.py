#!/usr/bin/python3
"""A GTK 3 window with one text entry, the application the typing test types into.

It talks to the test through its standard streams, one line each:
  out "focused <window id>"  whenever the entry's window gains the keyboard focus
  out "text <text>"          whenever the entry's text changes (preedit not included)
  in  "clear"                empties the entry, then answers "cleared"
The input method reaches it through GTK's own module (GTK_IM_MODULE).
"""

import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    window = Gtk.Window(title="typing test")
    entry = Gtk.Entry()
    window.add(entry)
    window.set_default_size(400, 60)

    # A Wayland window (GDK_BACKEND=wayland) has no X window id: 0.
    def xid():
        return window.get_window().get_xid() if isinstance(window.get_window(),
                                                           GdkX11.X11Window) else 0

    def focused(*_):
        say("focused %d" % xid())
        return False

    window.connect("focus-in-event", focused)
    entry.connect("changed", lambda *_: say("text " + entry.get_text()))
    window.connect("destroy", Gtk.main_quit)

    def command(source, _condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        if line.strip() == "clear":
            entry.set_text("")
            say("cleared")
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    window.show_all()
    entry.grab_focus()
    window.present()
    say("shown %d" % xid())
    Gtk.main()


if __name__ == "__main__":
    main()
