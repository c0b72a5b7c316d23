#!/usr/bin/env bash
# Builds Vesk and runs it:  scripts/run.sh [APP ARGS...]
# Installs what is missing (scripts/deps.sh), builds into $VESK_BUILD_DIR
# (default build/) and starts build/bundle/bin/vesk with the given arguments.
# Without a display it starts a virtual one (Xvfb + openbox) for as long as
# the app runs.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
configure "$build_dir"
cmake --build "$build_dir" -j2 --target vesk

app="$build_dir/bundle/bin/vesk"
[[ -x "$app" ]] || { echo "run.sh: $app was not built" >&2; exit 1; }

run_app=("$app" "$@")
# GTK applications want a session bus; give the app its own when there is none.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" && ! -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]]; then
  run_app=(dbus-run-session -- "${run_app[@]}")
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "${run_app[@]}"
fi

# shellcheck disable=SC2016  # expanded by the inner shell
exec scripts/session.sh --display-only bash -c \
  'echo "No display found: running Vesk on a virtual display $DISPLAY"; exec "$@"' \
  run.sh "${run_app[@]}"
