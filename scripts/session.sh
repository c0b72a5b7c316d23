#!/usr/bin/env bash
# Runs a command inside a private desktop session and tears it down afterwards:
#   scripts/session.sh [--display-only] [--wayland NAME] [--] CMD ARGS...
#
# The full session is what the integration and end-to-end tests need:
#   - an Xvfb server on the first free display from :90 up (1920x1080x24, no TCP,
#     its own X authority cookie),
#   - the openbox window manager (EWMH) on it,
#   - a private D-Bus session bus,
#   - gnome-keyring's Secret Service with an unlocked default "login" collection,
#   - HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and
#     XDG_RUNTIME_DIR (mode 0700) under a temporary folder.
# With --display-only it starts only the X server and the window manager and
# leaves HOME, the XDG folders and D-Bus as they are (scripts/run.sh uses it).
# With --wayland NAME it also starts a headless Wayland compositor on the
# session's bus, after the other services: scripts/wayland/NAME.sh defines
# start_wayland_compositor, which starts it (and what it needs, such as
# PipeWire), waits until it answers and exports WAYLAND_DISPLAY. The command
# then sees XDG_SESSION_TYPE=wayland; DISPLAY stays set (as XWayland leaves it
# in a real session), so a test that wants a pure Wayland client unsets it.
#
# Settings from the environment:
#   VESK_DISPLAY_MIN, VESK_DISPLAY_MAX  display numbers to try (default 90..189)
#   VESK_SCREEN                         Xvfb screen geometry (default 1920x1080x24)
#   VESK_KEEP_SESSION=1                 keep the temporary folder (logs) afterwards
#
# The command sees VESK_SESSION_DIR (the temporary folder) and, in a full
# session, VESK_SESSION_KEYRING_PASSWORD (the random password of the login
# collection, for tests that lock and unlock it). Every process that carries
# this session's VESK_SESSION_DIR is ended when the command ends, so nothing
# the command or the session's services started outlives it.
set -euo pipefail

display_only=0
wayland=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --display-only) display_only=1; shift ;;
    --wayland)
      [[ $# -ge 2 ]] || { echo "session.sh: --wayland needs a compositor name" >&2; exit 2; }
      wayland=$2
      shift 2
      ;;
    --) shift; break ;;
    -*) echo "session.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
if [[ $# -eq 0 ]]; then
  echo "usage: scripts/session.sh [--display-only] [--] CMD ARGS..." >&2
  exit 2
fi

for tool in Xvfb xauth xdpyinfo xprop openbox; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "session.sh: $tool is missing; run scripts/deps.sh" >&2
    exit 1
  }
done

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/vesk-session.XXXXXX")
chmod 0700 "$session_dir"
mkdir -p "$session_dir/logs"
# The marker that identifies this session's processes at clean-up.
export VESK_SESSION_DIR="$session_dir"

xvfb_pid=""
command_pid=""
display_number=""

log() { echo "session.sh: $*" >&2; }

# Ends every process whose environment holds this session's marker.
# shellcheck disable=SC2317  # called from the exit trap
end_session_processes() {
  local signal=$1 found=0 pid entry
  local -a env_entries
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ "$pid" == "$$" || "$pid" == "$BASHPID" ]] && continue
    env_entries=()
    mapfile -d '' -t env_entries 2>/dev/null <"$dir/environ" || continue
    for entry in "${env_entries[@]}"; do
      if [[ "$entry" == "VESK_SESSION_DIR=$session_dir" ]]; then
        kill "-$signal" "$pid" 2>/dev/null && found=1
        break
      fi
    done
  done
  [[ $found -eq 1 ]]
}

# shellcheck disable=SC2317  # the exit trap
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  if [[ -n "$command_pid" ]] && kill -0 "$command_pid" 2>/dev/null; then
    kill -TERM "$command_pid" 2>/dev/null
  fi
  if end_session_processes TERM; then
    for _ in $(seq 1 30); do
      end_session_processes 0 || break
      sleep 0.1
    done
    end_session_processes KILL
  fi
  if [[ -n "$xvfb_pid" ]]; then
    kill -TERM "$xvfb_pid" 2>/dev/null
  fi
  # Reap our own children so no zombie X server is left behind.
  wait 2>/dev/null
  # An X server that died hard leaves its lock; remove it only while it still
  # names our server, so a newer session on the same number keeps its own.
  if [[ -n "$display_number" && -n "$xvfb_pid" ]]; then
    local lock="/tmp/.X${display_number}-lock"
    if [[ -f "$lock" && "$(tr -d ' \n' <"$lock" 2>/dev/null)" == "$xvfb_pid" ]]; then
      rm -f "$lock" "/tmp/.X11-unix/X${display_number}" 2>/dev/null
    fi
  fi
  if [[ "${VESK_KEEP_SESSION:-0}" == "1" ]]; then
    log "kept $session_dir"
  else
    chmod -R u+w "$session_dir" 2>/dev/null
    rm -rf "$session_dir"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fail_with_log() {
  log "$1"
  if [[ -n "${2:-}" && -s "$2" ]]; then
    tail -n 30 "$2" >&2
  fi
  exit 1
}

# --- Private folders -------------------------------------------------------
if [[ $display_only -eq 0 ]]; then
  export HOME="$session_dir/home"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache"
  export XDG_STATE_HOME="$HOME/.local/state"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
fi
export XAUTHORITY="$session_dir/Xauthority"
: >"$XAUTHORITY"
chmod 0600 "$XAUTHORITY"
unset WAYLAND_DISPLAY SESSION_MANAGER
export GDK_BACKEND=x11
export XDG_SESSION_TYPE=x11
[[ -n "${LANG:-}" ]] || export LANG=C.UTF-8

# --- X server --------------------------------------------------------------
display_min=${VESK_DISPLAY_MIN:-90}
display_max=${VESK_DISPLAY_MAX:-$((display_min + 99))}
screen=${VESK_SCREEN:-1920x1080x24}
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')

for ((n = display_min; n <= display_max; n++)); do
  [[ -e "/tmp/.X${n}-lock" || -e "/tmp/.X11-unix/X${n}" ]] && continue
  xauth -q -f "$XAUTHORITY" add ":$n" . "$cookie"
  Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -auth "$XAUTHORITY" -noreset \
    >"$session_dir/logs/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  up=0
  for _ in $(seq 1 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      break
    fi
    # The cookie is ours, so a server another session started on the same
    # number refuses us and we move on.
    if DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      up=1
      break
    fi
    sleep 0.1
  done
  if [[ $up -eq 1 ]] && kill -0 "$xvfb_pid" 2>/dev/null; then
    display_number=$n
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[[ -n "$display_number" ]] ||
  fail_with_log "no free X display between :$display_min and :$display_max" "$session_dir/logs/xvfb.log"
export DISPLAY=":$display_number"

# --- D-Bus session bus -----------------------------------------------------
if [[ $display_only -eq 0 ]]; then
  dbus-daemon --session --fork --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=3 --print-pid=4 \
    3>"$session_dir/bus.address" 4>"$session_dir/bus.pid" \
    >"$session_dir/logs/dbus.log" 2>&1 </dev/null ||
    fail_with_log "dbus-daemon did not start" "$session_dir/logs/dbus.log"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session_dir/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
  [[ -n "$DBUS_SESSION_BUS_ADDRESS" ]] || fail_with_log "dbus-daemon printed no address"
fi

# --- Window manager --------------------------------------------------------
openbox --sm-disable >"$session_dir/logs/openbox.log" 2>&1 </dev/null &
openbox_pid=$!
wm_up=0
for _ in $(seq 1 100); do
  kill -0 "$openbox_pid" 2>/dev/null || break
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id #"; then
    wm_up=1
    break
  fi
  sleep 0.1
done
[[ $wm_up -eq 1 ]] || fail_with_log "openbox did not take over the display" "$session_dir/logs/openbox.log"

# --- Secret Service --------------------------------------------------------
bus_name_owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q "boolean true"
}

if [[ $display_only -eq 0 ]]; then
  VESK_SESSION_KEYRING_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  export VESK_SESSION_KEYRING_PASSWORD
  keyrings="$XDG_DATA_HOME/keyrings"
  mkdir -p "$keyrings"
  chmod 0700 "$keyrings"
  printf 'login' >"$keyrings/default"
  # --unlock creates the login collection with the password read from stdin.
  printf '%s' "$VESK_SESSION_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$session_dir/logs/keyring.log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 1 100); do
    kill -0 "$keyring_pid" 2>/dev/null || break
    bus_name_owned org.freedesktop.secrets && break
    sleep 0.1
  done
  bus_name_owned org.freedesktop.secrets ||
    fail_with_log "gnome-keyring-daemon did not take the Secret Service name" "$session_dir/logs/keyring.log"
  export GNOME_KEYRING_CONTROL="$XDG_RUNTIME_DIR/keyring"

  # Prove the default collection stores and finds an item without a prompt.
  probe=$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
  printf '%s' "$probe" | timeout 20 secret-tool store --label="session probe" service vesk-session-probe account a \
    >>"$session_dir/logs/keyring.log" 2>&1 ||
    fail_with_log "the Secret Service refused to store into the default collection" "$session_dir/logs/keyring.log"
  found=$(timeout 20 secret-tool lookup service vesk-session-probe account a 2>>"$session_dir/logs/keyring.log" || true)
  [[ "$found" == "$probe" ]] ||
    fail_with_log "the Secret Service did not return the stored probe" "$session_dir/logs/keyring.log"
  timeout 20 secret-tool clear service vesk-session-probe account a >>"$session_dir/logs/keyring.log" 2>&1 ||
    fail_with_log "the Secret Service did not clear the probe" "$session_dir/logs/keyring.log"
fi

# --- Calendar and task store (Evolution Data Server) -----------------------
# The source registry and the calendar factory on the private bus, reading
# and writing the session's own XDG folders.
if [[ $display_only -eq 0 ]]; then
  eds_dir=/usr/libexec
  [[ -x "$eds_dir/evolution-source-registry" ]] || eds_dir=/usr/libexec/evolution-data-server
  if [[ -x "$eds_dir/evolution-source-registry" && -x "$eds_dir/evolution-calendar-factory" ]]; then
    "$eds_dir/evolution-source-registry" >"$session_dir/logs/eds-registry.log" 2>&1 </dev/null &
    for _ in $(seq 1 100); do
      bus_name_owned org.gnome.evolution.dataserver.Sources5 && break
      sleep 0.1
    done
    bus_name_owned org.gnome.evolution.dataserver.Sources5 ||
      fail_with_log "evolution-source-registry did not take its bus name" "$session_dir/logs/eds-registry.log"
    "$eds_dir/evolution-calendar-factory" >"$session_dir/logs/eds-calendar.log" 2>&1 </dev/null &
    for _ in $(seq 1 100); do
      bus_name_owned org.gnome.evolution.dataserver.Calendar8 && break
      sleep 0.1
    done
    bus_name_owned org.gnome.evolution.dataserver.Calendar8 ||
      fail_with_log "evolution-calendar-factory did not take its bus name" "$session_dir/logs/eds-calendar.log"
  else
    log "Evolution Data Server is missing; run scripts/deps.sh"
  fi
fi

# --- Sound server (voice) -------------------------------------------------
# PulseAudio for the session with a null sink: speech and cues play into it.
if [[ $display_only -eq 0 ]]; then
  if command -v pulseaudio >/dev/null; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --use-pid-file=no -n \
      --load=module-native-protocol-unix --load="module-null-sink sink_name=vesk_null" \
      --log-target=stderr >"$session_dir/logs/pulseaudio.log" 2>&1 </dev/null &
    for _ in $(seq 1 100); do
      pactl info >/dev/null 2>&1 && break
      sleep 0.1
    done
    pactl info >/dev/null 2>&1 || fail_with_log "pulseaudio did not start" "$session_dir/logs/pulseaudio.log"
  else
    log "PulseAudio is missing; run scripts/deps.sh"
  fi
fi

# --- Tray host (StatusNotifierWatcher) ---------------------------------------
# The watcher a desktop's panel runs, so tray items register as on a desktop.
# A test may replace it with its own; it takes the name back afterwards.
if [[ $display_only -eq 0 ]]; then
  watcher_script="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/status_notifier_watcher.py"
  /usr/bin/python3 "$watcher_script" >"$session_dir/logs/sni-watcher.log" 2>&1 </dev/null &
  for _ in $(seq 1 100); do
    bus_name_owned org.kde.StatusNotifierWatcher && break
    sleep 0.1
  done
  bus_name_owned org.kde.StatusNotifierWatcher ||
    fail_with_log "the StatusNotifierWatcher did not take its bus name (python3-gi missing? run scripts/deps.sh)" \
      "$session_dir/logs/sni-watcher.log"
fi

# --- Wayland compositor (--wayland NAME) -------------------------------------
if [[ -n "$wayland" ]]; then
  [[ $display_only -eq 0 ]] || fail_with_log "--wayland needs the full session"
  wayland_script="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wayland/$wayland.sh"
  [[ "$wayland" =~ ^[a-z0-9-]+$ && -f "$wayland_script" ]] ||
    fail_with_log "no compositor named '$wayland' (scripts/wayland/*.sh)"
  # shellcheck source=/dev/null
  source "$wayland_script"
  start_wayland_compositor
  [[ -n "${WAYLAND_DISPLAY:-}" ]] || fail_with_log "the $wayland compositor set no WAYLAND_DISPLAY"
  export XDG_SESSION_TYPE=wayland
  unset GDK_BACKEND
  log "Wayland compositor $wayland on $WAYLAND_DISPLAY"
fi

if [[ $display_only -eq 0 ]]; then
  log "display $DISPLAY, D-Bus $DBUS_SESSION_BUS_ADDRESS, home $HOME"
else
  log "display $DISPLAY"
fi

# --- The command -----------------------------------------------------------
# Run in the background so a signal reaches our trap at once; keep stdin when
# there is one (CI may start us without any).
if { : <&0; } 2>/dev/null; then
  "$@" <&0 &
else
  "$@" </dev/null &
fi
command_pid=$!
set +e
wait "$command_pid"
status=$?
set -e
command_pid=""
exit "$status"
