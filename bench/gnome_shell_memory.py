#!/usr/bin/env python3
"""How much the shell's memory grows with calls to the project's extension.

Inside a private GNOME Shell session with the project's extension (the shell
runs with --unsafe-mode there, so Eval can force a garbage collection):
    scripts/im-session gnome -- /usr/bin/python3 bench/gnome_shell_memory.py [calls]

For each of the extension's methods, and for the shell's own
Properties.Get as a yardstick, it makes `calls` calls (10,000 by default)
on one held connection, forces the shell's garbage collection twice and
prints the growth of the shell's resident memory (VmRSS) over that round;
all rounds run twice.
Activate is asked for the source already current, which the extension
answers at once without a switch. A figure, not a test: nothing is asserted.
"""
import os
import sys

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

NAME, PATH, INTERFACE = 'org.morvanty.Zorvel', '/org/morvanty/Zorvel', 'org.morvanty.Zorvel.Shell1'

# GNOME 43-44 reach GJS's System module under imports; GNOME 45 and later
# may import it as a module (their Eval waits for the promise).
COLLECT = ("(() => { try { imports.system.gc(); return true; } catch (e) { "
           "return import('system').then(s => { s.default.gc(); return true; }); } })()")


def shell_pid():
    with open(os.environ['IM_SESSION_DIR'] + '/daemon.pid') as file:
        return int(file.read().split()[0])


def rss_kib(pid):
    with open(f'/proc/{pid}/status') as file:
        for line in file:
            if line.startswith('VmRSS:'):
                return int(line.split()[1])
    raise RuntimeError('no VmRSS')


def call(bus, destination, path, interface, method, args=None):
    return bus.call_sync(destination, path, interface, method, args, None,
                         Gio.DBusCallFlags.NO_AUTO_START, 5000, None)


def collect(bus):
    for _ in range(2):
        ok, _value = call(bus, 'org.gnome.Shell', '/org/gnome/Shell', 'org.gnome.Shell', 'Eval',
                          GLib.Variant('(s)', (COLLECT,))).unpack()
        if not ok:
            sys.exit('gnome_shell_memory: Eval refused (is the shell in --unsafe-mode?)')


def main():
    calls = int(sys.argv[1]) if len(sys.argv) > 1 else 10000
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    pid = shell_pid()
    current = call(bus, NAME, PATH, INTERFACE, 'Current').unpack()[0][0]
    rounds = [
        ('Sources', lambda: call(bus, NAME, PATH, INTERFACE, 'Sources')),
        ('Current', lambda: call(bus, NAME, PATH, INTERFACE, 'Current')),
        ('FocusedWindowPid', lambda: call(bus, NAME, PATH, INTERFACE, 'FocusedWindowPid')),
        (f'Activate {current} (current)',
         lambda: call(bus, NAME, PATH, INTERFACE, 'Activate', GLib.Variant('(s)', (current,)))),
        ("the shell's own Properties.Get ShellVersion",
         lambda: call(bus, 'org.gnome.Shell', '/org/gnome/Shell', 'org.freedesktop.DBus.Properties',
                      'Get', GLib.Variant('(ss)', ('org.gnome.Shell', 'ShellVersion')))),
    ]
    # One warm-up round of each, so that what the first calls build once
    # (the extension's descriptions, GJS's wrappers) is not counted.
    for _name, make in rounds:
        for _ in range(200):
            make()
    collect(bus)
    start = rss_kib(pid)
    print(f'shell pid {pid}, {calls} calls per method, RSS after collection {start / 1024:.1f} MiB')
    # Twice over: what the shell's heap grows by once, whichever round
    # comes first, shows in the first pass only.
    for rerun in ('', ', again'):
        for name, make in rounds:
            collect(bus)
            before = rss_kib(pid)
            for _ in range(calls):
                make()
            collect(bus)
            after = rss_kib(pid)
            print(f'{name + rerun:55} {(after - before) / 1024:+7.2f} MiB')
    print(f'{"all rounds":55} {(rss_kib(pid) - start) / 1024:+7.2f} MiB')


if __name__ == '__main__':
    main()
