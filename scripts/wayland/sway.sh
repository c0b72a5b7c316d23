# Sourced by scripts/session.sh --wayland sway: a headless sway (wlroots) for
# the wlroots route's tests.
#
# sway refuses to run as root, so when the session runs as root sway runs as
# a dedicated system user (vesk-wayland, created on first use) in a runtime
# folder of its own; root reaches its Wayland and IPC sockets all the same.
# The compositor starts with one 1280x720 output, HEADLESS-1, at (0, 0) and
# scale 1, no Xwayland and no key bindings; a test reshapes the layout with
# swaymsg (output ... scale, create_output). Exports WAYLAND_DISPLAY (a name
# in the session's XDG_RUNTIME_DIR) and SWAYSOCK.
#
# Settings from the environment:
#   VESK_SWAY_USER  the user sway runs as when the session is root
#                   (default vesk-wayland)

sway_user_ready() {
  local user=$1
  id -u "$user" >/dev/null 2>&1 && return 0
  # Two sessions starting at once must not both create the user.
  (
    flock -w 60 9 || exit 1
    id -u "$user" >/dev/null 2>&1 ||
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
        --comment "Vesk test compositor" "$user"
  ) 9>/run/lock/vesk-wayland-user.lock
}

start_wayland_compositor() {
  command -v sway >/dev/null && command -v swaymsg >/dev/null ||
    fail_with_log "sway is missing; run scripts/deps.sh"

  local user="" uid gid
  if [[ $(id -u) -eq 0 ]]; then
    user=${VESK_SWAY_USER:-vesk-wayland}
    sway_user_ready "$user" || fail_with_log "could not create the user $user for sway"
    uid=$(id -u "$user")
    gid=$(id -g "$user")
  else
    uid=$(id -u)
    gid=$(id -g)
  fi

  # Outside the session folder, which only its owner may enter; removed
  # with the session.
  sway_dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-sway.XXXXXX")
  chown "$uid:$gid" "$sway_dir"
  chmod 0700 "$sway_dir"
  local previous_exit_trap
  previous_exit_trap=$(trap -p EXIT | sed -E "s/^trap -- '(.*)' EXIT$/\1/")
  # shellcheck disable=SC2064  # the folder is fixed now
  trap "sway_exit_status=\$?; rm -rf '$sway_dir'; (exit \$sway_exit_status); ${previous_exit_trap:-:}" EXIT

  cat >"$sway_dir/config" <<'CONFIG'
xwayland disable
output HEADLESS-1 mode 1280x720 position 0 0 scale 1
default_border none
default_floating_border none
focus_follows_mouse no
CONFIG
  chown "$uid:$gid" "$sway_dir/config"

  local -a as_user=()
  [[ -n "$user" ]] && as_user=(setpriv "--reuid=$uid" "--regid=$gid" --init-groups)
  # A clean environment: sway needs none of the session's X display, bus or
  # folders; the marker lets the session end it.
  "${as_user[@]}" env -i PATH="$PATH" LANG="${LANG:-C.UTF-8}" HOME="$sway_dir" \
    XDG_RUNTIME_DIR="$sway_dir" VESK_SESSION_DIR="$VESK_SESSION_DIR" \
    SWAYSOCK="$sway_dir/sway-ipc.sock" WLR_BACKENDS=headless WLR_RENDERER=pixman \
    WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
    sway --config "$sway_dir/config" >"$session_dir/logs/sway.log" 2>&1 </dev/null &
  local sway_pid=$!

  export SWAYSOCK="$sway_dir/sway-ipc.sock"
  local socket="" up=0
  # Seconds, not milliseconds: the machine's cores are shared.
  for _ in $(seq 1 200); do
    kill -0 "$sway_pid" 2>/dev/null || break
    socket=$(find "$sway_dir" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n 1)
    if [[ -n "$socket" ]] && swaymsg -t get_outputs >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.05
  done
  [[ $up -eq 1 ]] || fail_with_log "sway did not start" "$session_dir/logs/sway.log"

  # A name in our own runtime folder, as clients expect WAYLAND_DISPLAY to be.
  ln -sf "$socket" "$XDG_RUNTIME_DIR/wayland-sway"
  export WAYLAND_DISPLAY=wayland-sway
}
