#!/usr/bin/python3
"""What the keys type after a switch of sway's keyboard layout, typed into a
real GTK 3 entry on sway, once as an Xwayland client and once as a Wayland one.

Run inside scripts/im-session sway (sway with the layouts us, kr, de,
de(nodeadkeys) on the session's virtual keyboard):
  sway_typing_test.py ZORVEL

Keys go through the session's virtual keyboard (sway-virtual-keyboard, asked
through the fifo IM_SESSION_KEYS) as a user's keyboard's do, so sway's current
layout decides what they type; the text is read back from the entry. The key
Y of a US keyboard (Linux key code 21) types "y" on us and kr and "z" on de and
de(nodeadkeys). The layout is switched by `zorvel ID` and by the user (a
command over sway's IPC, as the user's key binding runs it); after either,
`zorvel` prints the layout. A missing keyboard skips (exit 77), and fails when
CI=true; outside a sway session the test does not apply and skips.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "test_support"))
from typing_test import fail, layouts_table, skip_or_fail  # noqa: E402

SKIP = 77


def user_selects(index):
    subprocess.run(["swaymsg", "-s", os.environ["SWAYSOCK"],
                    "input type:keyboard xkb_switch_layout %d" % index],
                   check=True, stdout=subprocess.DEVNULL)


def press(code):
    # Never waits for a reader: a keyboard that is gone fails the row at once.
    try:
        keys = os.open(os.environ["IM_SESSION_KEYS"], os.O_WRONLY | os.O_NONBLOCK)
    except OSError as error:
        fail("the session's virtual keyboard does not listen: %s" % error)
        return
    try:
        os.write(keys, (code + "\n").encode())
    finally:
        os.close(keys)


def main():
    if os.environ.get("IM_SESSION_FRAMEWORK", "") != "sway":
        print("SKIP: runs inside scripts/im-session sway", flush=True)
        return SKIP
    zorvel = sys.argv[1]
    keys = os.environ.get("IM_SESSION_KEYS", "")
    if not keys or not os.path.exists(keys):
        skip_or_fail("the session has no virtual keyboard (sway-virtual-keyboard: libwayland-dev, "
                     "libxkbcommon-dev)")

    return layouts_table(zorvel, "sway", user_selects, press)


if __name__ == "__main__":
    sys.exit(main())
