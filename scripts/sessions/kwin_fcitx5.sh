# shellcheck shell=bash
# Fcitx5 under KWin on Wayland, as on a Plasma desktop with Fcitx5: Fcitx5 is
# the framework, with KWin's layouts beside it (see kwin.sh). Inside, the
# command finds IM_SESSION_FRAMEWORK fcitx5, as in the Fcitx5 session: the
# Fcitx5 tests and driver apply, and "$IM_SESSION" stop and start end and
# start Fcitx5 alone; KWin ends with the session. Sourced by scripts/im-session.

sessions_dir="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=fcitx5.sh
source "$sessions_dir/fcitx5.sh"
# shellcheck source=kwin.sh
source "$sessions_dir/kwin.sh"

kwin_fcitx5_engines() { fcitx5_engines; }
kwin_fcitx5_start() {
  kwin_start_compositor
  fcitx5_start
}
kwin_fcitx5_wait_ready() {
  kwin_wait_compositor
  fcitx5_wait_ready
  export IM_SESSION_FRAMEWORK=fcitx5
  trap 'end_framework; stop_pid kwin' EXIT
}
kwin_fcitx5_stop() {
  fcitx5_stop
  stop_pid kwin
}
