# Sourced by scripts/im-session for `im-session ibus`: the four functions of
# a framework (ibus_engines, ibus_start, ibus_wait_ready, ibus_stop) and their
# helpers, over what scripts/im-session defines (wait_until, pid_file,
# stop_pid, first_engine, $script, $ready_timeout, $engine_timeout).
# shellcheck shell=bash disable=SC2154

# ---- IBus -----------------------------------------------------------------

ibus_engines() {
  echo "xkb:us::eng"
  echo "hangul"
  # The CJKV engines this machine has, by their component files.
  local components=/usr/share/ibus/component
  [ -f "$components/anthy.xml" ] && echo "anthy"
  [ -f "$components/mozc.xml" ] && mozc_can_type && echo "mozc-jp"
  [ -f "$components/libpinyin.xml" ] && echo "libpinyin"
  [ -f "$components/unikey.xml" ] && echo "Unikey"
  return 0
}

ibus_address() { ibus address 2>/dev/null; }

ibus_call() {
  local address
  address="$(ibus_address)"
  [ -n "$address" ] && [ "$address" != "(null)" ] || return 1
  gdbus call --address "$address" "$@"
}

ibus_pings() {
  ibus_call --dest org.freedesktop.IBus --object-path /org/freedesktop/IBus \
    --method org.freedesktop.DBus.Peer.Ping
}

ibus_config_answers() {
  ibus_call --dest org.freedesktop.IBus.Config --object-path /org/freedesktop/IBus/Config \
    --method org.freedesktop.IBus.Config.GetValue general preload-engines
}

# The user's list lives in dconf; the daemon reads it through its config
# component.
ibus_start_list() {
  local list
  list="$(printf "'%s'," $IM_SESSION_ENGINES)"
  gsettings set org.freedesktop.ibus.general preload-engines "[${list%,}]"
}

ibus_start() {
  # Written before the daemon starts, as a desktop session would.
  ibus_start_list
  rm -f "$XDG_CONFIG_HOME"/ibus/bus/*
  # Detached: a daemon left as the child of a shell that exits ends with it.
  # Engines written in Python run the system's python3, not one a user put
  # first in PATH.
  PATH="/usr/bin:/bin:$PATH" ibus-daemon --daemonize --panel=disable --xim=false --replace \
    >>"$IM_SESSION_DIR/ibus.log" 2>&1
}

# The engines among $IM_SESSION_ENGINES that the daemon has: an engine
# whose component is installed may still fail to describe itself.
ibus_known_engines() {
  local list
  list="$(printf "'%s'," $IM_SESSION_ENGINES)"
  ibus_call --dest org.freedesktop.IBus --object-path /org/freedesktop/IBus \
    --method org.freedesktop.IBus.GetEnginesByNames "[${list%,}]" |
    grep -o "'IBusEngineDesc', @a{sv} {}, '[^']*'" | sed "s/.*, '//; s/'\$//" | tr '\n' ' '
}

ibus_list_is_set() {
  local list
  list="$(printf "'%s', " $IM_SESSION_ENGINES)"
  [ "$(ibus_config_answers)" = "(<[${list%, }]>,)" ]
}

ibus_wait_ready() {
  wait_until "$ready_timeout" ibus_pings
  wait_until "$ready_timeout" ibus_config_answers
  sed -n 's/^IBUS_DAEMON_PID=//p' "$XDG_CONFIG_HOME"/ibus/bus/* >"$(pid_file)"
  local known
  known="$(ibus_known_engines)"
  known="${known% }"
  if [ -n "$known" ] && [ "$known" != "$IM_SESSION_ENGINES" ]; then
    echo "im-session: IBus lacks some of the engines $IM_SESSION_ENGINES; using $known" >&2
    IM_SESSION_ENGINES="$known"
    ibus_start_list
    wait_until "$ready_timeout" ibus_list_is_set
  fi
  ibus_preload
  # Preloading starts the engines in the background; the first switch to an
  # engine still waits for its process. Every engine is switched to once,
  # so that the command finds them all running, and the first one ends
  # current. One that does not answer in time is left out of the session.
  local engine answered=()
  for engine in $IM_SESSION_ENGINES; do
    if ibus_call --timeout "$engine_timeout" --dest org.freedesktop.IBus \
      --object-path /org/freedesktop/IBus --method org.freedesktop.IBus.SetGlobalEngine \
      "$engine" >/dev/null; then
      answered+=("$engine")
    else
      echo "im-session: IBus's engine $engine did not become current within" \
        "${engine_timeout} s; the session goes on without it" >&2
    fi
  done
  if [ "${answered[*]}" != "$IM_SESSION_ENGINES" ]; then
    IM_SESSION_ENGINES="${answered[*]}"
    ibus_start_list
    wait_until "$ready_timeout" ibus_list_is_set
    ibus_preload
  fi
  ibus_call --timeout "$engine_timeout" --dest org.freedesktop.IBus \
    --object-path /org/freedesktop/IBus --method org.freedesktop.IBus.SetGlobalEngine \
    "$(first_engine)" >/dev/null
}

# Without a panel nobody preloads the engines or sets a global engine.
ibus_preload() {
  local list
  list="$(printf "'%s'," $IM_SESSION_ENGINES)"
  ibus_call --dest org.freedesktop.IBus --object-path /org/freedesktop/IBus \
    --method org.freedesktop.DBus.Properties.Set org.freedesktop.IBus PreloadEngines \
    "<[${list%,}]>" >/dev/null
}

ibus_stop() { stop_pid; }
