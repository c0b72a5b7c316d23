#!/usr/bin/env bash
# The one command that builds Vesk and runs every test:
#   scripts/test.sh [CTEST ARGS...]      e.g. scripts/test.sh -L unit
# Installs what is missing (scripts/deps.sh), builds into $VESK_BUILD_DIR
# (default build/), then runs ctest inside a private desktop session
# (scripts/session.sh: Xvfb + openbox + D-Bus + Secret Service + temporary
# HOME and XDG folders). Exits non-zero when any test fails.
#
# Settings from the environment:
#   VESK_BUILD_DIR     build folder (default build)
#   VESK_TEST_TIMEOUT  seconds a test may run when it sets no limit itself (default 300)
#   VESK_TEST_JOBS     tests run at once (default 2; integration and e2e tests run alone)
#   VESK_CMAKE_ARGS    extra arguments for the CMake configure step
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

read -r -a cmake_args <<<"${VESK_CMAKE_ARGS:-}"
cmake -S . -B "$build_dir" -G Ninja "${cmake_args[@]}"
cmake --build "$build_dir" -j2

exec scripts/session.sh ctest --test-dir "$build_dir" --output-on-failure \
  --no-tests=error --timeout "${VESK_TEST_TIMEOUT:-300}" -j "${VESK_TEST_JOBS:-2}" "$@"
