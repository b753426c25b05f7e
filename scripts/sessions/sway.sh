# shellcheck shell=bash disable=SC2154
# sway on Wayland, headless, with Xwayland for X11 clients and the keyboard
# layouts us, kr, de, and de with its variant nodeadkeys, as a user without
# an input method sets them in sway's config (input type:keyboard
# xkb_layout, xkb_variant). sway serves them, and its tree, over its IPC
# socket ($SWAYSOCK). Sourced by scripts/im-session.
#
# sway: the layouts alone, the sway framework of a user without an input
# method. sway_fcitx5 (sway_fcitx5.sh): Fcitx5 as well, which is then the
# framework, with sway's layouts beside it.
#
# sway refuses to run as root: it runs alone as an unprivileged account
# ($sway_account, nobody) in a folder of its own outside the session's
# (mode 0700, that account's), which is its runtime folder and home. The
# command and everything else stay root and reach sway's sockets by path:
# SWAYSOCK names the IPC socket, WAYLAND_DISPLAY a link in the session's
# runtime folder to sway's Wayland socket, and DISPLAY sway's Xwayland,
# which lets root's X clients in (xhost, from sway's config).
#
# Headless sway has no keyboard, and so no layouts, until a client makes
# one: the session runs sway-virtual-keyboard from build-linux/bin (or the
# copy IM_SESSION_VIRTUAL_KEYBOARD names) with the session's layouts, for
# as long as sway runs. The command finds IM_SESSION_KEYS, the fifo where a
# line of Linux key codes makes it press them, and IM_SESSION_COMPOSITOR=sway.
# "$IM_SESSION" stop and start end and start sway (and the keyboard) again.

sway_layouts="us kr de de(nodeadkeys)"
sway_account=nobody

sway_engines() { tr ' ' '\n' <<<"$sway_layouts"; }

sway_dir() { cat "$IM_SESSION_DIR/sway-dir"; }

sway_keyboard_program() { linux_build_file IM_SESSION_VIRTUAL_KEYBOARD bin/sway-virtual-keyboard; }

# XKB's lists, layouts and variants apart: "de(nodeadkeys)" is the layout
# de with the variant nodeadkeys.
sway_xkb_layouts() {
  local layout list=""
  for layout in $sway_layouts; do list+="${layout%%(*},"; done
  echo "${list%,}"
}
sway_xkb_variants() {
  local layout list=""
  for layout in $sway_layouts; do
    case "$layout" in
      *"("*) list+="$(sed 's/.*(//; s/)$//' <<<"$layout")," ;;
      *) list+="," ;;
    esac
  done
  echo "${list%,}"
}

swaymsg_session() { timeout 5 swaymsg -s "$SWAYSOCK" "$@"; }

sway_start_compositor() {
  local dir
  if [ -s "$IM_SESSION_DIR/sway-dir" ]; then
    dir="$(sway_dir)"
  else
    dir="$(mktemp -d /tmp/im-session-sway.XXXXXX)"
    echo "$dir" >"$IM_SESSION_DIR/sway-dir"
    chown "$sway_account:$(id -gn "$sway_account")" "$dir"
  fi
  rm -f "$dir/display" "$dir/display.new"
  # Quoted lists: a comma splits a sway command.
  cat >"$dir/config" <<CONFIG
xwayland enable
input type:keyboard {
  xkb_layout "$(sway_xkb_layouts)"
  xkb_variant "$(sway_xkb_variants)"
}
exec sh $dir/ready.sh
CONFIG
  # Run by sway once Xwayland's display is known: root's X clients are let
  # in, then the display is written down for the command.
  cat >"$dir/ready.sh" <<READY
xhost +si:localuser:root >/dev/null
echo "\$DISPLAY" >$dir/display.new && mv $dir/display.new $dir/display
READY
  chmod 644 "$dir/config" "$dir/ready.sh"
  [ -e /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
  # SWAYSOCK names the socket sway makes, the same one after a restart.
  env -i PATH="$PATH" HOME="$dir" XDG_RUNTIME_DIR="$dir" SWAYSOCK="$dir/ipc.sock" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setpriv --reuid "$sway_account" --regid "$(id -g "$sway_account")" --clear-groups \
    sway -c "$dir/config" </dev/null >>"$IM_SESSION_DIR/sway.log" 2>&1 &
  echo $! >"$(pid_file sway)"
  export SWAYSOCK="$dir/ipc.sock" WAYLAND_DISPLAY=wayland-sway IM_SESSION_COMPOSITOR=sway
  export IM_SESSION_KEYS="$IM_SESSION_DIR/keys"
}

sway_answers() { swaymsg_session -t get_version; }
sway_has_display() { [ -s "$(sway_dir)/display" ]; }
sway_wayland_socket() { compgen -G "$(sway_dir)/wayland-[0-9]*" | grep -v lock | head -n 1; }
sway_has_keyboard() { swaymsg_session -t get_inputs -r | grep -q '"xkb_layout_names"'; }

sway_wait_compositor() {
  wait_until "$ready_timeout" sway_answers
  wait_until "$ready_timeout" sway_wayland_socket
  ln -sfn "$(sway_wayland_socket)" "$XDG_RUNTIME_DIR/wayland-sway"
  wait_until "$ready_timeout" sway_has_display
  DISPLAY="$(cat "$(sway_dir)/display")"
  export DISPLAY
  local program
  program="$(sway_keyboard_program)"
  if [ -x "$program" ]; then
    "$program" "$(sway_xkb_layouts)" "$(sway_xkb_variants)" "$IM_SESSION_KEYS" \
      </dev/null >>"$IM_SESSION_DIR/keyboard.log" 2>&1 &
    echo $! >"$(pid_file keyboard)"
    wait_until "$ready_timeout" sway_has_keyboard
  else
    echo "im-session: $program was not built: sway has no keyboard, and no layouts" >&2
  fi
  # The first layout current, as at a login (with no keyboard, none is).
  swaymsg_session input type:keyboard xkb_switch_layout 0 >/dev/null || true
}

sway_stop_compositor() {
  stop_pid keyboard
  stop_pid sway
}

sway_start() { sway_start_compositor; }
sway_wait_ready() { sway_wait_compositor; }
sway_stop() { sway_stop_compositor; }
sway_end() {
  [ -s "$IM_SESSION_DIR/sway-dir" ] && rm -rf "$(sway_dir)"
  rm -f "$IM_SESSION_DIR/sway-dir"
}
