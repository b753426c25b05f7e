# shellcheck shell=bash
# Fcitx5 under sway on Wayland, as on a sway desktop with Fcitx5: Fcitx5 is
# the framework, with sway's layouts beside it (see sway.sh). Inside, the
# command finds IM_SESSION_FRAMEWORK fcitx5, as in the Fcitx5 session: the
# Fcitx5 tests and driver apply, and "$IM_SESSION" stop and start end and
# start Fcitx5 alone; sway ends with the session. Sourced by scripts/im-session.

sessions_dir="$(dirname "${BASH_SOURCE[0]}")"
# shellcheck source=fcitx5.sh
source "$sessions_dir/fcitx5.sh"
# shellcheck source=sway.sh
source "$sessions_dir/sway.sh"

sway_fcitx5_engines() { fcitx5_engines; }
sway_fcitx5_start() {
  sway_start_compositor
  fcitx5_start
}
sway_fcitx5_wait_ready() {
  sway_wait_compositor
  fcitx5_wait_ready
  export IM_SESSION_FRAMEWORK=fcitx5
  trap 'end_framework; sway_stop_compositor; sway_end' EXIT
}
sway_fcitx5_stop() {
  fcitx5_stop
  sway_stop_compositor
}
sway_fcitx5_end() { sway_end; }
