#!/usr/bin/env python3
"""Where a forwarded switch's time goes on GNOME, paired switch by switch.

Inside a private GNOME Shell session with the project's extension:
    scripts/im-session gnome -- python3 bench/gnome_switch_paths.py build-linux/bin/zorvel

Before each measured switch to hangul, the script switches back to English
through the extension, so every one starts from the same state. It times:
a datagram to the resident server against the same Activate called directly
on one held connection (the server's part), and `zorvel hangul`, `/bin/true`
and a `zorvel` query each started right after a switch.
"""
import json
import os
import socket
import statistics
import sys
import time

import gi

gi.require_version('Gio', '2.0')
from gi.repository import Gio, GLib  # noqa: E402

ROUNDS = 150
ENGLISH, KOREAN = 'xkb:us::eng', 'hangul'


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: gnome_switch_paths.py <zorvel>')
    zorvel = os.path.abspath(sys.argv[1])
    state = os.environ.get('XDG_STATE_HOME') or os.environ['HOME'] + '/.local/state'
    server = state + '/zorvel/sock'
    # The first call starts the resident server; wait until it answers.
    spawn([zorvel])
    deadline = time.monotonic() + 10
    while not os.path.exists(server) and time.monotonic() < deadline:
        time.sleep(0.05)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def activate(source):
        bus.call_sync('org.morvanty.Zorvel', '/org/morvanty/Zorvel',
                      'org.morvanty.Zorvel.Shell1', 'Activate',
                      GLib.Variant('(s)', (source,)), None, 0, 3000, None)

    reply_path = '%s/gnome-switch-paths-%d' % (os.environ.get('TMPDIR', '/tmp'), os.getpid())
    reply = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    old_umask = os.umask(0o077)
    reply.bind(reply_path)
    os.umask(old_umask)

    def through_server(source):
        reply.sendto(json.dumps({'select': source}).encode(), server)
        reply.recvfrom(1024)

    times = {name: [] for name in ('server', 'direct', 'zorvel hangul', 'true', 'query')}
    try:
        for _ in range(ROUNDS):
            activate(ENGLISH)
            times['server'].append(timed(lambda: through_server(KOREAN)))
            activate(ENGLISH)
            times['direct'].append(timed(lambda: activate(KOREAN)))
            activate(ENGLISH)
            times['zorvel hangul'].append(timed(lambda: spawn([zorvel, KOREAN])))
            activate(ENGLISH)
            times['true'].append(timed(lambda: spawn(['/bin/true'])))
            activate(KOREAN)
            times['query'].append(timed(lambda: spawn([zorvel])))
    finally:
        os.unlink(reply_path)

    median = {name: statistics.median(values) * 1000 for name, values in times.items()}
    print('%d rounds, medians, each right after a switch:' % ROUNDS)
    print('  switch through the resident server\'s socket %.2f ms, Activate directly %.2f ms'
          % (median['server'], median['direct']))
    print('  zorvel hangul %.2f ms, /bin/true %.2f ms, zorvel query %.2f ms'
          % (median['zorvel hangul'], median['true'], median['query']))
    print('  zorvel hangul against /bin/true + Activate directly: %.2f x'
          % (median['zorvel hangul'] / (median['true'] + median['direct'])))


def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def spawn(args):
    with open(os.devnull, 'wb') as null:
        pid = os.posix_spawn(args[0], args, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1)])
    os.waitpid(pid, 0)


if __name__ == '__main__':
    main()
