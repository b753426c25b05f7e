# shellcheck shell=bash
# KWin on Wayland, headless, as a Plasma session runs it: a virtual output,
# Xwayland for X11 clients, and the user's keyboard layouts from
# ~/.config/kxkbrc (us, kr, de, and de with its variant nodeadkeys). KWin
# itself then serves the layouts as
# org.kde.keyboard /Layouts (only with two layouts or more), and answers
# scripts loaded through org.kde.KWin /Scripting. Sourced by scripts/im-session.
#
# kwin: the layouts alone, the Plasma framework of a user without an input
# method. kwin_fcitx5 (kwin_fcitx5.sh): Fcitx5 as well, which is then the framework (as on a
# Plasma desktop with Fcitx5), with KWin's layouts beside it.
#
# The command finds WAYLAND_DISPLAY and DISPLAY (KWin's Xwayland) set, and
# IM_SESSION_COMPOSITOR=kwin. In kwin_fcitx5 it finds IM_SESSION_FRAMEWORK
# fcitx5, as in the Fcitx5 session: the Fcitx5 tests and driver apply, and
# "$IM_SESSION" stop and start end and start Fcitx5 alone, as there; KWin
# ends with the session.
#
# The installed kwin_wayland carries a file capability (cap_sys_resource)
# that a sandboxed machine refuses to grant ("Operation not permitted"): the
# session runs a copy of it, which carries none, and KWin only loses the
# raised limit on open files.

kwin_layouts="us kr de de(nodeadkeys)"

kwin_engines() { tr ' ' '\n' <<<"$kwin_layouts"; }

kwin_layouts_call() {
  gdbus call --session --timeout 5 --dest org.kde.keyboard --object-path /Layouts \
    --method "org.kde.KeyboardLayouts.$1" "${@:2}"
}

kwin_start_compositor() {
  mkdir -p "$XDG_CONFIG_HOME"
  # kxkbrc lists layouts and variants apart: "de(nodeadkeys)" is the layout
  # de with the variant nodeadkeys.
  local layout layouts="" variants=""
  for layout in $kwin_layouts; do
    layouts+="${layout%%(*},"
    case "$layout" in
      *"("*) variants+="$(sed 's/.*(//; s/)$//' <<<"$layout")," ;;
      *) variants+="," ;;
    esac
  done
  printf '[Layout]\nLayoutList=%s\nVariantList=%s\nUse=true\n' "${layouts%,}" "${variants%,}" \
    >"$XDG_CONFIG_HOME/kxkbrc"
  cp /usr/bin/kwin_wayland "$IM_SESSION_DIR/kwin_wayland"
  rm -f "$IM_SESSION_DIR/kwin-display"
  [ -e /tmp/.X11-unix ] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
  # KWin starts the application named after its options once Xwayland is
  # up, with DISPLAY set: it writes the display down for the command. The
  # tests type through KWin's fake input (kwin-fake-keys), which KWin offers
  # only to programs a desktop file lists unless its checks are off.
  env -u WAYLAND_DISPLAY -u DISPLAY KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 "$IM_SESSION_DIR/kwin_wayland" --virtual \
    --width 1024 --height 768 --socket wayland-kwin --no-lockscreen --xwayland \
    "sh -c 'echo \"\$DISPLAY\" >$IM_SESSION_DIR/kwin-display.new && mv $IM_SESSION_DIR/kwin-display.new $IM_SESSION_DIR/kwin-display'" \
    </dev/null >>"$IM_SESSION_DIR/kwin.log" 2>&1 &
  echo $! >"$(pid_file kwin)"
  export WAYLAND_DISPLAY=wayland-kwin IM_SESSION_COMPOSITOR=kwin
}

kwin_has_display() { [ -s "$IM_SESSION_DIR/kwin-display" ]; }

kwin_wait_compositor() {
  wait_until "$ready_timeout" kwin_layouts_call getLayout
  wait_until "$ready_timeout" kwin_has_display
  DISPLAY="$(cat "$IM_SESSION_DIR/kwin-display")"
  export DISPLAY
  # The first layout current, as at a login.
  kwin_layouts_call setLayout 0 >/dev/null
}

kwin_start() { kwin_start_compositor; }
kwin_wait_ready() { kwin_wait_compositor; }
kwin_stop() { stop_pid kwin; }
