#!/usr/bin/python3
"""What the keys type after a switch, typed into a real GTK 3 entry.

Run inside scripts/im-session (ibus or fcitx5) under scripts/x11-session:
  typing_test.py ZORVEL MORVANTY_HOST

Keys go to the focused entry through xdotool, as a user's keyboard; the text
is read back from the entry. Three tables:
- every source `zorvel --list` offers: after `zorvel X` the keys type X's
  script and `zorvel` prints X; after `zorvel "$(zorvel)"` the same keys type
  the same text and `zorvel` still prints X;
- the browser host's "set ko" and "set en" (also with no English layout
  enabled, where "en" is the Korean engine's Latin mode);
- the user's own toggle key, which the host reports as "changed" with
  "byUser" true, and which `zorvel` reads.
A missing tool or engine skips (exit 77), and fails when CI=true.
"""

import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT = 10.0  # seconds for an event that should come at once; a bound, not a pause

# What each source types for the keys, by framework. Keys are xdotool's names.
KOREAN = ("g k s r m f space", {"hangul": "한글 ", "latin": "gksrmf "})
SOURCES = {
    "ibus": {
        "xkb:us::eng": ("a b c", "abc"),
        "hangul": ("g k s r m f space", "한글 "),
        "hangul@latin": ("g k s r m f space", "gksrmf "),
        "anthy": ("k a Return", "か"),
        "anthy@latin": ("k a Return", "ka"),
        "anthy@katakana": ("k a Return", "カ"),
        "anthy@halfwidth-katakana": ("k a Return", "ｶ"),
        "anthy@wide-latin": ("k a Return", "ｋａ"),
        "mozc-jp": ("k a Return", "か"),
        "mozc-jp@latin": ("k a Return", "ka"),
        "mozc-jp@katakana": ("k a Return", "カ"),
        "mozc-jp@halfwidth-katakana": ("k a Return", "ｶ"),
        "mozc-jp@halfwidth-latin": ("k a Return", "ka"),
        "mozc-jp@wide-latin": ("k a Return", "ｋａ"),
        "libpinyin": ("n i space", "你"),
        "libpinyin@latin": ("n i space", "ni "),
        "Unikey": ("v i e e t j space", "việt "),
    },
    "fcitx5": {
        "keyboard-us": ("a b c", "abc"),
        "hangul": ("g k s r m f space", "한글 "),
        "anthy": ("k a Return", "か"),
        "pinyin": ("n i space", "你"),
        "unikey": ("v i e e t j space", "việt "),
    },
}
# The engines the rows name: Korean, Japanese, Chinese, Vietnamese.
WANTED = {
    "ibus": ["hangul", "anthy", "libpinyin", "Unikey"],
    "fcitx5": ["hangul", "anthy", "pinyin", "unikey"],
}
ENGLISH = {"ibus": "xkb:us::eng", "fcitx5": "keyboard-us"}
# The user's toggle between the Korean engine's script and English: ibus-hangul's
# own switch key toggles its mode; Fcitx5's trigger key toggles between the
# input method and the group's layout.
TOGGLE = {"ibus": ("shift+space", "hangul@latin"), "fcitx5": ("ctrl+space", "keyboard-us")}

# A compositor's layouts alone (sway's, Plasma's): the key Y of a US keyboard
# (Linux key code 21) types "y" on us and kr and "z" on de and de(nodeadkeys).
KEY_Y = "21"
LAYOUTS = {"us": 0, "kr": 1, "de": 2, "de(nodeadkeys)": 3}
# (who switches, to which layout, what the key Y types then)
LAYOUT_ROWS = [
    ("zorvel", "de", "z"),
    ("zorvel", "us", "y"),
    ("user", "de", "z"),
    ("zorvel", "kr", "y"),
    ("zorvel", "de(nodeadkeys)", "z"),
    ("user", "us", "y"),
    ("user", "de(nodeadkeys)", "z"),
    ("zorvel", "us", "y"),
]

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def skip_or_fail(message):
    if os.environ.get("CI") == "true":
        print("FAIL (CI=true): " + message, flush=True)
        sys.exit(1)
    print("SKIP: " + message, flush=True)
    sys.exit(SKIP)


class Lines:
    """A child's standard output read line by line, with a bound on each wait."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""

    def next(self, until):
        while b"\n" not in self.buffer:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.stream], [], [], left)[0]:
                return None
            chunk = os.read(self.stream.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode()


class Entry:
    """The GTK window, focused."""

    def __init__(self, framework):
        # GTK's module for the framework; with none (Plasma's layouts alone)
        # GTK's own input.
        env = dict(os.environ)
        env.pop("GTK_IM_MODULE", None)
        module = {"ibus": "ibus", "fcitx5": "fcitx"}.get(framework)
        if module:
            env["GTK_IM_MODULE"] = module
        here = os.path.dirname(os.path.abspath(__file__))
        # GTK warns of every key xdotool synthesises; its output is shown
        # only when a row failed.
        self.log = tempfile.TemporaryFile()
        self.child = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "typing_test_entry.py")],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self.log, env=env)
        self.lines = Lines(self.child.stdout)
        self.text = ""
        shown = self.wait(lambda line: line.startswith("shown "))
        if shown is None:
            skip_or_fail("the GTK 3 test window did not show (python3-gi, gir1.2-gtk-3.0)")
        self.window = shown.split()[1]
        subprocess.run(["xdotool", "windowactivate", "--sync", self.window], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if self.wait(lambda line: line.startswith("focused")) is None:
            fail("the test window never had the keyboard focus")

    def wait(self, wanted):
        until = time.monotonic() + WAIT
        while True:
            line = self.lines.next(until)
            if line is None:
                return None
            if line.startswith("text "):
                self.text = line[5:]
            if wanted(line):
                return line

    def clear(self):
        self.child.stdin.write(b"clear\n")
        self.child.stdin.flush()
        self.wait(lambda line: line == "cleared")
        self.text = ""

    def type(self, keys, expected):
        """Types `keys` into the empty entry; the text that arrived."""
        self.clear()
        subprocess.run(["xdotool", "key", "--delay", "40"] + keys.split(), check=True)
        self.wait(lambda line: line == "text " + expected)
        return self.text

    def close(self):
        self.child.stdin.close()
        try:
            self.child.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.child.kill()
        if failures:
            self.log.seek(0)
            warnings = b"Event with type 8 not holding a GdkDevice"
            for line in self.log.read().splitlines():
                if line.strip() and warnings not in line:
                    print("entry: " + line.decode(errors="replace"))


class Host:
    """morvanty-host as its browser sees it."""

    def __init__(self, path):
        self.child = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.lines = self.child.stdout
        self.request({"cmd": "get", "id": "ready"})
        self.message("state")

    def request(self, message):
        body = json.dumps(message).encode()
        self.child.stdin.write(struct.pack("=I", len(body)) + body)
        self.child.stdin.flush()

    def read(self, count, until):
        data = b""
        while len(data) < count:
            left = until - time.monotonic()
            if left <= 0 or not select.select([self.lines], [], [], left)[0]:
                return None
            chunk = os.read(self.lines.fileno(), count - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def message(self, kind):
        """The next message of `kind`, others skipped; None when none came in time."""
        until = time.monotonic() + WAIT
        while True:
            prefix = self.read(4, until)
            if prefix is None:
                return None
            body = self.read(struct.unpack("=I", prefix)[0], until)
            if body is None:
                return None
            message = json.loads(body)
            if message.get("type") == kind:
                return message

    def close(self):
        self.child.stdin.close()
        try:
            self.child.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.child.kill()


def layouts_table(zorvel_path, framework, user_selects, press):
    """Every row of LAYOUT_ROWS, typed into a GTK entry once as an Xwayland
    client and once as a Wayland one: after `zorvel ID` or the user's switch
    (`user_selects(index)`), `zorvel` prints the layout and the key Y
    (`press(code)`) types its letter. The test's exit code."""

    def type_y(entry, expected):
        entry.clear()
        press(KEY_Y)
        entry.wait(lambda line: line == "text " + expected)
        return entry.text

    for backend in ("x11", "wayland"):
        os.environ["GDK_BACKEND"] = backend
        entry = Entry(framework)
        for who, layout, expected in LAYOUT_ROWS:
            if who == "zorvel":
                subprocess.run([zorvel_path, layout], check=True, stdout=subprocess.DEVNULL)
            else:
                user_selects(LAYOUTS[layout])
            shown = subprocess.run([zorvel_path], check=True, capture_output=True, text=True).stdout
            if shown != layout + "\n":
                fail("%s, %s switched to %s: zorvel prints %r" % (backend, who, layout, shown))
            typed = type_y(entry, expected)
            if typed != expected:
                fail("%s, %s switched to %s: the key Y typed %r, not %r"
                     % (backend, who, layout, typed, expected))
        entry.close()
    print("%d failure(s)" % len(failures) if failures else "all rows typed as expected", flush=True)
    return 1 if failures else 0


def zorvel(path, *args):
    return subprocess.run([path, *args], capture_output=True, text=True, timeout=WAIT).stdout.strip()


def listed_sources(path):
    return [line[2:].split("\t")[0] for line in zorvel(path, "--list").splitlines()]


def check_typing(entry, source, table, when):
    keys, expected = table[source]
    typed = entry.type(keys, expected)
    if typed != expected:
        fail("%s: the keys %r typed %r, not %r" % (when, keys, typed, expected))


def round_trip_table(entry, zorvel_path, framework, sources):
    """Every source: `zorvel X` types X, reads X, and reading then selecting it changes nothing."""
    table = SOURCES[framework]
    for source in sources:
        if source not in table:
            fail("%s: no row says what this source types" % source)
            continue
        zorvel(zorvel_path, source)
        check_typing(entry, source, table, "after `zorvel %s`" % source)
        read = zorvel(zorvel_path)
        if read != source:
            fail("after `zorvel %s`, `zorvel` printed %r" % (source, read))
        zorvel(zorvel_path, read)
        check_typing(entry, source, table, 'after `zorvel "$(zorvel)"` in %s' % source)
        again = zorvel(zorvel_path)
        if again != source:
            fail('after `zorvel "$(zorvel)"` in %s, `zorvel` printed %r' % (source, again))


def expect_changed(host, lang, by_user, when):
    changed = host.message("changed")
    print("%s: %r" % (when, changed), flush=True)
    if changed is None or changed.get("lang") != lang or changed.get("byUser") != by_user:
        fail("%s: the host sent %r, not lang %s byUser %s" % (when, changed, lang, by_user))


def host_table(entry, host, english, langs):
    """The host's "set" of each of `langs` in turn: ko types Hangul, en types
    Latin letters (with `english` the host's English source)."""
    keys, typed = KOREAN
    for lang in langs:
        expected = typed["hangul"] if lang == "ko" else typed["latin"]
        host.request({"cmd": "set", "lang": lang, "id": lang})
        reply = host.message("set")
        if not reply or not reply.get("switched"):
            fail('host "set %s" with %s for English: replied %r' % (lang, english, reply))
        expect_changed(host, lang, False, 'host "set %s"' % lang)
        text = entry.type(keys, expected)
        if text != expected:
            fail('after host "set %s" (%s for English): the keys typed %r, not %r'
                 % (lang, english, text, expected))


def toggle(entry, host, zorvel_path, framework, lang):
    """The user's own toggle key, pressed right after the host switched to
    the other language: the host reports it as the user's, zorvel reads it,
    the keys follow."""
    key, latin_source = TOGGLE[framework]
    keys, typed = KOREAN
    expected, source = (typed["latin"], latin_source) if lang == "en" else (typed["hangul"],
                                                                            "hangul")
    subprocess.run(["xdotool", "key", key], check=True)
    expect_changed(host, lang, True, "the user's %s" % key)
    read = zorvel(zorvel_path)
    if read != source:
        fail("after the user's %s, `zorvel` printed %r, not %r" % (key, read, source))
    text = entry.type(keys, expected)
    if text != expected:
        fail("after the user's %s: the keys typed %r, not %r" % (key, text, expected))


def fresh_reading(zorvel_path, source):
    """A server started now never heard the engine announce its mode: it
    still reads the mode the engine is in."""
    end_processes_under(os.environ["HOME"], zorvel_path)
    read = zorvel(zorvel_path)
    if read != source:
        fail("a fresh zorvel server read %r, not %r" % (read, source))


def forged_announcement(entry, zorvel_path):
    """Another client of IBus's bus claims, in the engine's name, that
    ibus-hangul went to its Latin mode: zorvel does not believe it."""
    zorvel(zorvel_path, "hangul")
    engine = subprocess.run(
        ["gdbus", "introspect", "--address", os.environ["IBUS_ADDRESS"], "--dest",
         "org.freedesktop.IBus.Hangul", "--object-path", "/org/freedesktop/IBus/Engine"],
        capture_output=True, text=True, timeout=WAIT).stdout
    number = [word for word in engine.split() if word.isdigit()]
    text = "<('IBusText', @a{sv} {}, '%s', <('IBusAttrList', @a{sv} {}, @av [])>)>"
    latin = ("<('IBusProperty', @a{sv} {}, 'InputMode', uint32 1, %s, '', %s, true, true, "
             "uint32 0, <('IBusPropList', @a{sv} {}, @av [])>, %s)>"
             % (text % "Hangul mode", text % "", text % "EN"))
    for path in ["/org/freedesktop/IBus/Engine/" + n for n in number]:
        subprocess.run(["gdbus", "emit", "--address", os.environ["IBUS_ADDRESS"],
                        "--object-path", path, "--signal",
                        "org.freedesktop.IBus.Engine.UpdateProperty", latin],
                       check=True, timeout=WAIT)
    read = zorvel(zorvel_path)
    if read != "hangul":
        fail("after a forged announcement of the Latin mode, `zorvel` printed %r" % read)
    check_typing(entry, "hangul", SOURCES["ibus"], "after a forged announcement")


def ibus_config(*args):
    address = os.environ.get("IBUS_ADDRESS", "")
    return subprocess.run(["gdbus", "call", "--address", address, "--timeout", "5",
                           "--dest", "org.freedesktop.IBus.Config",
                           "--object-path", "/org/freedesktop/IBus/Config",
                           "--method", "org.freedesktop.IBus.Config." + args[0], *args[1:]],
                          capture_output=True, text=True, check=False)


def set_ibus_engines(engines):
    listed = ", ".join("'%s'" % engine for engine in engines)
    ibus_config("SetValue", "general", "preload-engines", "<[%s]>" % listed)


def end_processes_under(home, program=None):
    """Ends the processes this test started under its own home (zorvel's
    server), or those of them that run `program`."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if program and os.path.realpath("/proc/%s/exe" % pid) != os.path.realpath(program):
                continue
            with open("/proc/%s/environ" % pid, "rb") as environ:
                if b"HOME=" + home.encode() + b"\0" in b"\0" + environ.read():
                    os.kill(int(pid), 15)
        except (OSError, ProcessLookupError):
            continue


def restore_session(framework, engines, zorvel_path):
    """Puts back the session's engines, which the suite's other tests edit,
    and waits until zorvel lists them all."""
    if framework == "ibus":
        set_ibus_engines(engines)
    else:
        items = ", ".join("('%s', '')" % engine for engine in engines)
        for method, args in (("SwitchInputMethodGroup", ["Default"]),
                             ("SetInputMethodGroupInfo", ["Default", "us", "[%s]" % items])):
            subprocess.run(["gdbus", "call", "--session", "--timeout", "5", "--dest",
                            "org.fcitx.Fcitx5", "--object-path", "/controller", "--method",
                            "org.fcitx.Fcitx.Controller1." + method, *args],
                           capture_output=True, check=False)
    until = time.monotonic() + WAIT
    while time.monotonic() < until:
        listed = listed_sources(zorvel_path)
        if all(engine in listed for engine in engines):
            return
        time.sleep(0.05)
    fail("the session's engines %s never came back; zorvel lists %s" % (engines, listed))


def main():
    home = tempfile.mkdtemp(prefix="typing-test.")
    # zorvel's resident server lives under this home, and ends with the test.
    os.environ.update(HOME=home, TMPDIR=home)
    os.environ.pop("XDG_STATE_HOME", None)
    try:
        return run()
    finally:
        end_processes_under(home)
        shutil.rmtree(home, ignore_errors=True)


def run():
    if len(sys.argv) != 3:
        print("usage: typing_test.py ZORVEL MORVANTY_HOST", file=sys.stderr)
        return 2
    zorvel_path, host_path = sys.argv[1], sys.argv[2]
    framework = os.environ.get("IM_SESSION_FRAMEWORK", "")
    if framework not in SOURCES:
        skip_or_fail("needs an IBus or Fcitx5 session: run inside scripts/im-session ibus|fcitx5")
    if not os.environ.get("DISPLAY"):
        skip_or_fail("needs an X display: run under scripts/x11-session")
    if shutil.which("xdotool") is None:
        skip_or_fail("xdotool is missing")
    if framework == "ibus":
        # IBus's address file is named after the display its daemon started
        # on, which is not this test's X display.
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        address = subprocess.run(["ibus", "address"], capture_output=True, text=True,
                                 env=env).stdout.strip()
        os.environ["IBUS_ADDRESS"] = address
    engines = os.environ.get("IM_SESSION_ENGINES", "").split()
    missing = [engine for engine in WANTED[framework] if engine not in engines]
    if missing:
        skip_or_fail("the session lacks the engines %s" % " ".join(missing))

    english = ENGLISH[framework]
    restore_session(framework, engines, zorvel_path)
    entry = Entry(framework)
    host = None
    try:
        round_trip_table(entry, zorvel_path, framework, listed_sources(zorvel_path))
        if framework == "ibus":
            forged_announcement(entry, zorvel_path)
        zorvel(zorvel_path, english)
        host = Host(host_path)
        host_table(entry, host, english, ["ko", "en", "ko"])
        toggle(entry, host, zorvel_path, framework, "en")
        fresh_reading(zorvel_path, TOGGLE[framework][1])
        if framework == "ibus":
            # A user whose only sources are engines: "en" is the Korean
            # engine's Latin mode.
            english = "hangul@latin"
            set_ibus_engines([e for e in engines if e != ENGLISH[framework]])
            host.request({"cmd": "hello"})
            hello = host.message("hello")
            if not hello or hello.get("en") != english:
                fail("with no English layout enabled, the host offered %r for English" % hello)
        # The host's "en" last, so that the user's toggle back to Korean
        # is no longer what the host asked for.
        host_table(entry, host, english, ["ko", "en"])
        toggle(entry, host, zorvel_path, framework, "ko")
    finally:
        if host:
            host.close()
        entry.close()
        if framework == "ibus":
            set_ibus_engines(engines)
        zorvel(zorvel_path, ENGLISH[framework])
    if failures:
        print("%d failures" % len(failures), flush=True)
        return 1
    print("all rows typed what they should", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
