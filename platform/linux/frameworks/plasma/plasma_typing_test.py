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
from typing_test import layouts_table, skip_or_fail  # noqa: E402

SKIP = 77


def user_selects(index):
    subprocess.run(["gdbus", "call", "--session", "--timeout", "5", "--dest", "org.kde.keyboard",
                    "--object-path", "/Layouts", "--method", "org.kde.KeyboardLayouts.setLayout",
                    str(index)], check=True, stdout=subprocess.DEVNULL)


def main():
    if not os.environ.get("IM_SESSION_FRAMEWORK", "") == "kwin":
        print("SKIP: runs inside scripts/im-session kwin", flush=True)
        return SKIP
    zorvel, fake_keys = sys.argv[1], sys.argv[2]
    if not os.access(fake_keys, os.X_OK):
        skip_or_fail("kwin-fake-keys was not built (libwayland-dev, plasma-wayland-protocols)")

    def press(code):
        subprocess.run([fake_keys, code], check=True)

    return layouts_table(zorvel, "kwin", user_selects, press)


if __name__ == "__main__":
    sys.exit(main())
