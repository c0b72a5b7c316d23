# Sourced by scripts/session.sh --wayland mutter: a headless mutter with its
# screen casting and remote desktop on the session's private bus, and the
# PipeWire daemon (with WirePlumber) its casts go through, all in the
# session's own runtime folder.
#
#   VESK_MUTTER_MONITORS  virtual monitors, WxH each, separated by spaces
#                         (default "1280x800"); mutter places them side by side
# shellcheck shell=bash

start_wayland_compositor() {
  local tool
  for tool in mutter pipewire wireplumber; do
    command -v "$tool" >/dev/null 2>&1 || fail_with_log "$tool is missing; run scripts/deps.sh"
  done

  # PipeWire and its session manager on this session's bus and runtime folder.
  pipewire >"$session_dir/logs/pipewire.log" 2>&1 </dev/null &
  for _ in $(seq 1 100); do
    [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] && break
    sleep 0.05
  done
  [[ -S "$XDG_RUNTIME_DIR/pipewire-0" ]] || fail_with_log "pipewire did not start" "$session_dir/logs/pipewire.log"
  wireplumber >"$session_dir/logs/wireplumber.log" 2>&1 </dev/null &

  local -a monitors=()
  local m
  for m in ${VESK_MUTTER_MONITORS:-1280x800}; do
    [[ "$m" =~ ^[0-9]+x[0-9]+(@[0-9]+)?$ ]] || fail_with_log "bad monitor size '$m' in VESK_MUTTER_MONITORS"
    monitors+=(--virtual-monitor "$m")
  done
  local name="vesk-wayland-${display_number}"
  # No X server of its own: the session's Xvfb keeps DISPLAY, as Xwayland
  # would in a real session.
  env -u DISPLAY mutter --headless --wayland --no-x11 --wayland-display "$name" "${monitors[@]}" \
    >"$session_dir/logs/mutter.log" 2>&1 </dev/null &
  local mutter_pid=$!
  local up=0
  for _ in $(seq 1 200); do
    kill -0 "$mutter_pid" 2>/dev/null || break
    if [[ -S "$XDG_RUNTIME_DIR/$name" ]] && bus_name_owned org.gnome.Mutter.ScreenCast &&
      bus_name_owned org.gnome.Mutter.RemoteDesktop && bus_name_owned org.gnome.Mutter.DisplayConfig; then
      up=1
      break
    fi
    sleep 0.05
  done
  [[ $up -eq 1 ]] || fail_with_log "mutter did not start" "$session_dir/logs/mutter.log"
  export VESK_MUTTER_PID=$mutter_pid
  export WAYLAND_DISPLAY=$name
}
