#!/usr/bin/python3
"""What the keys type after a switch of Plasma's keyboard layout, typed into a
real GTK 3 entry on KWin, once as an Xwayland client and once as a Wayland one.

Run inside scripts/im-session kwin (KWin with the layouts us, kr, de,
de(nodeadkeys)):
  plasma_typing_test.py ZORVEL KWIN_FAKE_KEYS

Keys go through KWin's fake input (kwin-fake-keys) as a user's keyboard's
do, so the current layout decides what they type; the text is read back from
the entry. The key Y of a US keyboard (Linux key code 21) types "y" on us and
kr and "z" on de and de(nodeadkeys). The layout is switched by `zorvel ID` and by the user
(KWin's setLayout from outside, as the user's shortcut does); after either,
`zorvel` prints the layout. A missing tool skips (exit 77), and fails when
CI=true; outside a KWin session the test does not apply and skips.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test_support"))
from typing_test import WAIT, Entry, failures, fail, skip_or_fail  # noqa: E402

SKIP = 77
KEY_Y = "21"
LAYOUTS = {"us": 0, "kr": 1, "de": 2, "de(nodeadkeys)": 3}
# (who switches, to which layout, what the key Y types then)
ROWS = [
    ("zorvel", "de", "z"),
    ("zorvel", "us", "y"),
    ("user", "de", "z"),
    ("zorvel", "kr", "y"),
    ("zorvel", "de(nodeadkeys)", "z"),
    ("user", "us", "y"),
    ("user", "de(nodeadkeys)", "z"),
    ("zorvel", "us", "y"),
]


def user_selects(layout):
    subprocess.run(["gdbus", "call", "--session", "--timeout", "5", "--dest", "org.kde.keyboard",
                    "--object-path", "/Layouts", "--method", "org.kde.KeyboardLayouts.setLayout",
                    str(LAYOUTS[layout])], check=True, stdout=subprocess.DEVNULL)


def main():
    if not os.environ.get("IM_SESSION_FRAMEWORK", "") == "kwin":
        print("SKIP: runs inside scripts/im-session kwin", flush=True)
        return SKIP
    zorvel, fake_keys = sys.argv[1], sys.argv[2]
    if not os.access(fake_keys, os.X_OK):
        skip_or_fail("kwin-fake-keys was not built (libwayland-dev, plasma-wayland-protocols)")

    def type_y(entry, expected):
        entry.clear()
        subprocess.run([fake_keys, KEY_Y], check=True)
        entry.wait(lambda line: line == "text " + expected)
        return entry.text

    for backend in ("x11", "wayland"):
        os.environ["GDK_BACKEND"] = backend
        entry = Entry("kwin")
        for who, layout, expected in ROWS:
            if who == "zorvel":
                subprocess.run([zorvel, layout], check=True, stdout=subprocess.DEVNULL)
            else:
                user_selects(layout)
            shown = subprocess.run([zorvel], check=True, capture_output=True, text=True).stdout
            if shown != layout + "\n":
                fail("%s, %s switched to %s: zorvel prints %r" % (backend, who, layout, shown))
            typed = type_y(entry, expected)
            if typed != expected:
                fail("%s, %s switched to %s: the key Y typed %r, not %r"
                     % (backend, who, layout, typed, expected))
        entry.close()
    print("%d failure(s)" % len(failures) if failures else "all rows typed as expected", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
