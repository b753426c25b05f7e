# Sourced by scripts/im-session for `im-session gnome`: the four functions of
# a framework (gnome_engines, gnome_start, gnome_wait_ready, gnome_stop) and their
# helpers, over what scripts/im-session defines (wait_until, pid_file,
# stop_pid, first_engine, $script, $ready_timeout, $engine_timeout).
# shellcheck shell=bash disable=SC2154
#
# GNOME Shell runs headless on Wayland, with the project's extension from
# build-linux/desktop/gnome-shell (or the folder IM_SESSION_GNOME_EXTENSION
# names) enabled and IBus started by the shell itself, reached with IBus's
# helpers (sessions/ibus.sh); the session also has a private system bus,
# since the shell wants logind there, ended by gnome_end. The shell runs
# with --unsafe-mode for the test drivers' org.gnome.Shell.Eval alone.

# shellcheck source=scripts/sessions/ibus.sh
source "$(dirname "${BASH_SOURCE[0]}")/ibus.sh"

gnome_uuid=zorvel@morvanty.org
gnome_x11=true  # whether the shell runs Xwayland; gnome_start decides
gnome_step_timeout=10  # seconds for one switch of the warm-up (an engine's first start)

# The shell's sources, named as the extension names them: a keyboard layout
# by IBus's name for it, an IBus engine by its own name. The extension lists
# an engine that keeps a mode of its own once per mode (hangul and
# hangul@latin); the shell's list, and this one, name the engine once.
gnome_engines() { ibus_engines; }

# The shell's ('xkb','us') / ('ibus','hangul') list of $IM_SESSION_ENGINES.
gnome_sources_value() {
  local list="" id layout variant
  for id in $IM_SESSION_ENGINES; do
    case "$id" in
      xkb:*)
        IFS=: read -r _ layout variant _ <<<"$id"
        list+="('xkb', '${layout}${variant:++$variant}'),"
        ;;
      *) list+="('ibus', '$id')," ;;
    esac
  done
  echo "[${list%,}]"
}

gnome_extension_dir() {
  if [ -n "${IM_SESSION_GNOME_EXTENSION:-}" ]; then
    echo "$IM_SESSION_GNOME_EXTENSION"
  else
    # The format the installed shell loads: ES modules from GNOME 45 on.
    local format=43
    [ "$(gnome-shell --version | grep -o '[0-9]\+' | head -n 1)" -ge 45 ] && format=45
    echo "$(dirname "$script")/../build-linux/desktop/gnome-shell/$format/$gnome_uuid"
  fi
}

# The shell looks for logind on the system bus: a private one stands in.
gnome_system_bus() {
  [ -f "$IM_SESSION_DIR/system-bus.pid" ] && return 0
  cat >"$IM_SESSION_DIR/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$IM_SESSION_DIR/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$IM_SESSION_DIR/system-bus.conf" --fork \
    --print-pid=3 3>"$IM_SESSION_DIR/system-bus.pid" >/dev/null 2>>"$IM_SESSION_DIR/system-bus.log"
}

gnome_start() {
  local extension
  extension="$(gnome_extension_dir)"
  if [ ! -f "$extension/extension.js" ]; then
    echo "im-session: $extension is missing: build the linux backend (scripts/build --linux)" >&2
    return 1
  fi
  gnome_system_bus
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$IM_SESSION_DIR/system_bus_socket"
  # Placed and enabled before the start, as a user's earlier
  # `gnome-extensions enable` would have left it.
  mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
  rm -rf "${XDG_DATA_HOME:?}/gnome-shell/extensions/$gnome_uuid"
  cp -r "$extension" "$XDG_DATA_HOME/gnome-shell/extensions/$gnome_uuid"
  gsettings set org.gnome.shell disable-user-extensions false
  gsettings set org.gnome.shell enabled-extensions "['$gnome_uuid']"
  gsettings set org.gnome.desktop.input-sources sources "$(gnome_sources_value)"
  gsettings set org.gnome.desktop.input-sources mru-sources "[]"
  # A shell that crashed (it does on SIGTERM) leaves this file, and while it
  # exists the next shell loads no extension.
  rm -f "$XDG_RUNTIME_DIR/gnome-shell-disable-extensions"
  rm -f "$XDG_CONFIG_HOME"/ibus/bus/*
  # IBus's registry cache, as an earlier login leaves it: without one the
  # shell's first IBus daemon reads every engine's description at start
  # (ibus-anthy's by running Python), and may not yet hold IBus's name when
  # the shell starts its --xim daemon to replace it; both then stay.
  PATH="/usr/bin:/bin:$PATH" ibus write-cache >/dev/null 2>&1 || true
  gnome_launch_shell
}

# Starts the shell itself, in the background, with its pid in pid_file.
gnome_launch_shell() {
  rm -f "$XDG_RUNTIME_DIR/gnome-shell-disable-extensions"
  # Xwayland needs /tmp/.X11-unix world-writable and sticky, as the system
  # makes it; an X server run by hand may have left it otherwise, and the
  # shell then dies at start unless it runs without Xwayland.
  local x11=()
  gnome_x11=true
  # Where nothing made it yet, the shell would make it itself under the
  # umask (not world-writable) and then refuse it.
  [ -e /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
  if [ -d /tmp/.X11-unix ] && [ "$(stat -c %a /tmp/.X11-unix)" != 1777 ]; then
    echo "im-session: /tmp/.X11-unix is not mode 1777; GNOME Shell runs without Xwayland" >&2
    x11=(--no-x11)
    gnome_x11=false
  fi
  # The command sees the shell's display as a GNOME session's programs do
  # (IBus names its address file after it); the shell itself must not take
  # it for a compositor to nest in.
  export WAYLAND_DISPLAY=wayland-0
  # The engines the shell's IBus runs that are written in Python (ibus-anthy
  # lists its engines by running one) need the system's python3, not one a
  # user put first in PATH: IBus would then not have them.
  env -u WAYLAND_DISPLAY PATH="/usr/bin:/bin:$PATH" gnome-shell --wayland --headless --virtual-monitor 1024x768 \
    --wayland-display wayland-0 --unsafe-mode "${x11[@]}" \
    </dev/null >>"$IM_SESSION_DIR/gnome-shell.log" 2>&1 &
  echo $! >"$(pid_file)"
}

gnome_call() {
  gdbus call --session --dest org.morvanty.Zorvel --object-path /org/morvanty/Zorvel \
    --method "org.morvanty.Zorvel.Shell1.$1" "${@:2}"
}

# The identifiers the extension lists, one per line.
gnome_listed() { gnome_call Sources | grep -o "('[^']*', '" | sed "s/^('//; s/', '\$//"; }

# The shell lists its IBus engines all at once, when its IBus is ready and
# has told it which engines it has (before, it leaves them all out). An
# engine missing from a list that holds another is one the shell's IBus
# does not have, and the shell will not list it later.
gnome_lists_engines() { gnome_listed | grep -qv '^xkb:'; }

# With Xwayland, the shell starts IBus a second time once the X server is
# up (ibus-daemon -r --xim, which replaces the first) and meanwhile lists
# its sources without the IBus engines: the list is only final with that
# daemon alone, the first one gone and reaped.
gnome_ibus_settled() {
  local shell
  shell="$(cat "$(pid_file)")"
  [ "$(pgrep -c -P "$shell" -x ibus-daemon)" = 1 ] &&
    pgrep -P "$shell" -f '^(/usr/bin/)?ibus-daemon .*--xim' >/dev/null
}

gnome_shell_running() { kill -0 "$(cat "$(pid_file)")" 2>/dev/null; }

# Succeeds once the extension answers, or once the shell is gone.
gnome_answers_or_ended() { gnome_call Sources || ! gnome_shell_running; }

gnome_wait_ready() {
  wait_until "$ready_timeout" gnome_answers_or_ended
  if ! gnome_shell_running; then
    echo "im-session: GNOME Shell ended during its start; the end of its log:" >&2
    tail -n 15 "$IM_SESSION_DIR/gnome-shell.log" >&2
    # The shell itself crashes now and then at start on a fresh machine
    # (a segfault inside gnome-shell, nothing of ours in its log): it gets
    # one more start, said here, and a second end fails the session.
    echo "im-session: starting GNOME Shell once more" >&2
    gnome_launch_shell
    wait_until "$ready_timeout" gnome_answers_or_ended
    if ! gnome_shell_running; then
      echo "im-session: GNOME Shell ended during its second start too; the end of its log:" >&2
      tail -n 15 "$IM_SESSION_DIR/gnome-shell.log" >&2
      return 1
    fi
  fi
  if "$gnome_x11" && ! wait_until "$ready_timeout" gnome_ibus_settled; then
    echo "im-session: the shell's IBus did not settle to one daemon:" \
      "$(pgrep -a -P "$(cat "$(pid_file)")" ibus-daemon | tr '\n' ' ')" >&2
    return 1
  fi
  wait_until "$ready_timeout" gnome_lists_engines || true
  local listed known="" missing="" id
  listed="$(gnome_listed || true)"
  for id in $IM_SESSION_ENGINES; do
    if grep -qxF "$id" <<<"$listed"; then known+="$id "; else missing+="$id "; fi
  done
  if [ -n "$missing" ]; then
    echo "im-session: the shell does not list ${missing% }; going on without it" >&2
    IM_SESSION_ENGINES="${known% }"
  fi
  wait_until "$ready_timeout" ibus_pings
  # The shell starts in its overview, where no window has the focus; the
  # user leaves it as with Escape.
  wait_until "$ready_timeout" gnome_overview_hidden
  # Every source is switched to once, so that the command finds the engines
  # running, and the first one ends current. A source the shell cannot make
  # current within the bound is named and left out.
  known=""
  for id in $IM_SESSION_ENGINES; do
    # The first start of an engine's process can outlast the extension's own
    # bound: once more, then the engine runs.
    if gnome_activate "$id" || gnome_activate "$id"; then
      known+="$id "
    else
      echo "im-session: the shell did not make $id current within ${gnome_step_timeout} s;" \
        "going on without it" >&2
    fi
  done
  IM_SESSION_ENGINES="${known% }"
  gnome_activate "$(first_engine)"
}

# Activate answers as soon as the shell has the request: the switch is done
# once the extension names the source current.
gnome_activate() {
  gnome_call Activate --timeout "$gnome_step_timeout" "$1" >/dev/null 2>&1 &&
    wait_until "$gnome_step_timeout" gnome_current_is "$1" 2>/dev/null
}

gnome_current_is() { gnome_call Current | grep -qF "(('$1', "; }

# org.gnome.Shell.Eval of the JavaScript function $2 called with the shell's
# module ui/$1 ("main", "status/keyboard"): an ES module from GNOME 45 on,
# reached by import() (that Eval waits for the promise), a script under
# `imports` before (which GNOME 45 refuses with a SyntaxError).
gnome_eval_with() {
  local module=$1 function=$2
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval \
    "(f => { let m; try { m = imports.ui.${module//\//.}; } catch (e) {
       return import('resource:///org/gnome/shell/ui/$module.js').then(f); } return f(m); })($function)"
}

# Once the shell's start is over: its startup animation shows the overview,
# even when it was hidden before the animation began.
gnome_overview_hidden() {
  gnome_eval_with main "main => {
      if (main.layoutManager._startingUp) return true;
      main.overview.hide(); return main.overview.visible; }" | grep -q "'false'"
}

# The shell's IBus goes with it, and is gone before this returns: a shell
# that comes back starts its own, and one that found the old IBus still
# answering would lose its IBus sources again when it ends.
gnome_stop() {
  sed -n 's/^IBUS_DAEMON_PID=//p' "$XDG_CONFIG_HOME"/ibus/bus/* 2>/dev/null | head -n 1 \
    >"$(pid_file ibus)"
  stop_pid
  stop_pid ibus
  rm -f "$XDG_RUNTIME_DIR/gnome-shell-disable-extensions"
}

# The private system bus ends with the session.
gnome_end() { stop_pid system-bus; }
