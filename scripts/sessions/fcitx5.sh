# Sourced by scripts/im-session for `im-session fcitx5`: the four functions of
# a framework (fcitx5_engines, fcitx5_start, fcitx5_wait_ready, fcitx5_stop) and their
# helpers, over what scripts/im-session defines (wait_until, pid_file,
# stop_pid, first_engine, $script, $ready_timeout, $engine_timeout).
# shellcheck shell=bash disable=SC2154
#
# Fcitx5 has a current input method only for a focused input context: the
# session also runs fcitx5-focused-context from build-linux/bin (or the copy
# IM_SESSION_FOCUSED_CONTEXT names), which holds one for as long as the
# daemon runs.
#
# Fcitx5 loads the project's addon (desktop/fcitx5) from build-linux/desktop/fcitx5
# (or the folder IM_SESSION_FCITX5_ADDON_DIR names), as an installed one is
# loaded from Fcitx5's own folders; IM_SESSION_FCITX5_ADDON=none runs Fcitx5
# without it, as a user has it who did not install it or has not restarted
# Fcitx5 since. Inside, IM_SESSION_FCITX5_ADDON says which it is: loaded or
# none. "$IM_SESSION" start follows IM_SESSION_FCITX5_ADDON as given then.

fcitx5_engines() {
  echo "keyboard-us"
  echo "hangul"
  # The CJKV input methods this machine has, by their description files.
  local methods=/usr/share/fcitx5/inputmethod
  [ -f "$methods/anthy.conf" ] && echo "anthy"
  [ -f "$methods/mozc.conf" ] && fcitx5_mozc_can_type && echo "mozc"
  [ -f "$methods/pinyin.conf" ] && echo "pinyin"
  [ -f "$methods/unikey.conf" ] && echo "unikey"
  return 0
}

# fcitx5-mozc types through mozc's own server, which refuses to run as root:
# as root the session leaves it out, as the IBus session leaves ibus-mozc
# out, and says so.
fcitx5_mozc_can_type() {
  [ "$(id -u)" -ne 0 ] && return 0
  echo "im-session: mozc is installed but left out: mozc's server does not run as root" >&2
  return 1
}

# The folder of the addon's build: its library, and its description under
# share/fcitx5/addon.
fcitx5_addon_dir() { linux_build_file IM_SESSION_FCITX5_ADDON_DIR desktop/fcitx5; }

# Fcitx5's own addon folder, where its modules are: FCITX_ADDON_DIRS replaces
# it, so the session names it after the addon's.
fcitx5_system_addon_dir() {
  local dir
  for dir in /usr/lib/*/fcitx5 /usr/lib/fcitx5 /usr/lib64/fcitx5; do
    [ -f "$dir/libdbus.so" ] && { echo "$dir"; return 0; }
  done
  return 1
}

# The environment Fcitx5 starts with: the addon's folders before its own.
fcitx5_addon_environment() {
  if [ "${IM_SESSION_FCITX5_ADDON:-loaded}" = none ]; then
    export IM_SESSION_FCITX5_ADDON=none
    return 0
  fi
  local dir system
  dir="$(fcitx5_addon_dir)"
  if [ ! -f "$dir/libzorvel-fcitx5.so" ] || [ ! -f "$dir/share/fcitx5/addon/zorvel.conf" ]; then
    echo "im-session: the Fcitx5 addon is missing in $dir: build the linux backend" \
      "(scripts/build --linux, with libfcitx5core-dev and fcitx5-modules-dev), or run" \
      "without it (IM_SESSION_FCITX5_ADDON=none)" >&2
    return 1
  fi
  system="$(fcitx5_system_addon_dir)" || { echo "im-session: Fcitx5's addon folder not found" >&2; return 1; }
  dir="$(cd "$dir" && pwd)"
  export IM_SESSION_FCITX5_ADDON=loaded
  fcitx5_environment=(FCITX_ADDON_DIRS="$dir:$system"
    XDG_DATA_DIRS="$dir/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}")
}

# The program that holds the session's focused input context, built with
# the linux backend's tests.
fcitx5_focus_program() { linux_build_file IM_SESSION_FOCUSED_CONTEXT bin/fcitx5-focused-context; }

# Every call is bounded: a stuck daemon costs seconds, not gdbus's 25 s.
fcitx5_call() {
  gdbus call --session --timeout "$engine_timeout" --dest org.fcitx.Fcitx5 \
    --object-path /controller --method "org.fcitx.Fcitx.Controller1.$1" "${@:2}"
}

fcitx5_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.fcitx.Fcitx5 | grep -q true
}

# A focused input context has a current input method; before, it is "".
fcitx5_focused() { fcitx5_call CurrentInputMethod | grep -q "^('[^']\+',)\$"; }

# The user's groups, written before the daemon starts as a desktop session's
# settings would have left them.
fcitx5_write_profile() {
  local dir="$XDG_CONFIG_HOME/fcitx5" index=0 engine
  mkdir -p "$dir"
  {
    printf '[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=%s\n\n' "$(first_engine)"
    for engine in $IM_SESSION_ENGINES; do
      printf '[Groups/0/Items/%d]\nName=%s\nLayout=\n\n' "$index" "$engine"
      index=$((index + 1))
    done
    printf '[GroupOrder]\n0=Default\n'
  } >"$dir/profile"
}

fcitx5_start() {
  fcitx5_write_profile
  local fcitx5_environment=()
  fcitx5_addon_environment
  # IBus's session-bus name is left to IBus; there is no display to serve.
  env "${fcitx5_environment[@]}" fcitx5 \
    --disable=ibusfrontend,xim,xcb,wayland,waylandim,classicui,kimpanel,notificationitem \
    </dev/null >>"$IM_SESSION_DIR/fcitx5.log" 2>&1 &
  echo $! >"$(pid_file)"
}

# The input methods among $IM_SESSION_ENGINES that the daemon kept: Fcitx5
# drops an item it cannot load.
fcitx5_known_engines() {
  fcitx5_call InputMethodGroupInfo Default | grep -o "('[^']*', '[^']*')" |
    sed "s/^('//; s/',.*//" | tr '\n' ' '
}

# The addon answers on Fcitx5's connection once Fcitx5 loaded it.
fcitx5_addon_answers() {
  gdbus call --session --timeout "$engine_timeout" --dest org.fcitx.Fcitx5 \
    --object-path /org/morvanty/Zorvel --method org.morvanty.Zorvel.Fcitx5.Current
}

fcitx5_wait_ready() {
  wait_until "$ready_timeout" fcitx5_owned
  if [ "$IM_SESSION_FCITX5_ADDON" = loaded ] && ! fcitx5_addon_answers >/dev/null 2>&1; then
    echo "im-session: Fcitx5 did not load the addon from $(fcitx5_addon_dir)" \
      "(see $IM_SESSION_DIR/fcitx5.log)" >&2
    return 1
  fi
  local program
  program="$(fcitx5_focus_program)"
  if [ ! -x "$program" ]; then
    echo "im-session: $program is missing: build the linux backend (scripts/build --linux)" >&2
    return 1
  fi
  "$program" </dev/null >>"$IM_SESSION_DIR/focused-context.log" 2>&1 &
  echo $! >"$(pid_file focused-context)"
  # Focused, it has a current input method, so it has read the profile.
  wait_until "$ready_timeout" fcitx5_focused
  local known
  known="$(fcitx5_known_engines)"
  known="${known% }"
  if [ -n "$known" ] && [ "$known" != "$IM_SESSION_ENGINES" ]; then
    echo "im-session: Fcitx5 lacks some of the input methods $IM_SESSION_ENGINES; using $known" >&2
    IM_SESSION_ENGINES="$known"
  fi
  # Every input method is switched to once, so that the command finds them
  # all loaded, and the first one ends current. One that does not answer
  # (fcitx5-mozc holds SetCurrentIM for good in a headless session, and the
  # input context with it) is left out: the daemon starts again without it.
  local engine answered=()
  for engine in $IM_SESSION_ENGINES; do
    if fcitx5_call SetCurrentIM "$engine" >/dev/null && fcitx5_call State >/dev/null; then
      answered+=("$engine")
    else
      echo "im-session: Fcitx5's input method $engine did not become current within" \
        "${engine_timeout} s; the session goes on without it" >&2
    fi
  done
  if [ "${answered[*]}" != "$IM_SESSION_ENGINES" ]; then
    IM_SESSION_ENGINES="${answered[*]}"
    fcitx5_stop
    fcitx5_start
    fcitx5_wait_ready
    return
  fi
  fcitx5_call Deactivate >/dev/null
}

fcitx5_stop() {
  stop_pid focused-context
  stop_pid
}
