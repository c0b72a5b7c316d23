#!/usr/bin/env bash
# The one command that builds Vesk and runs every test:
#   scripts/test.sh [CTEST ARGS...]      e.g. scripts/test.sh -L unit
# Installs what is missing (scripts/deps.sh), builds into $VESK_BUILD_DIR
# (default build/), then runs ctest inside a private desktop session
# (scripts/session.sh: Xvfb + openbox + D-Bus + Secret Service + temporary
# HOME and XDG folders); each integration and end-to-end test starts a
# session of its own inside it, so two tests run at once without sharing a
# display or a bus. Without CTEST ARGS it then builds the unit and
# integration tests again with AddressSanitizer and UndefinedBehaviorSanitizer
# (into $VESK_BUILD_DIR-sanitize) and runs them. Exits non-zero when any test
# fails.
#
# Settings from the environment:
#   VESK_BUILD_DIR     build folder (default build)
#   VESK_TEST_TIMEOUT  seconds a test may run when it sets no limit itself (default 300)
#   VESK_TEST_JOBS     tests run at once (default 2)
#   VESK_CMAKE_ARGS    extra arguments for the CMake configure step
#   VESK_SANITIZE      0 skips the sanitizer pass, 1 forces it (default: only without CTEST ARGS)
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

read -r -a cmake_args <<<"${VESK_CMAKE_ARGS:-}"
configure "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j2

ctest_args=(--output-on-failure --no-tests=error --timeout "${VESK_TEST_TIMEOUT:-300}" -j "${VESK_TEST_JOBS:-2}")
scripts/session.sh ctest --test-dir "$build_dir" "${ctest_args[@]}" "$@"

sanitize=${VESK_SANITIZE:-}
[[ -z "$sanitize" ]] && { [[ $# -eq 0 ]] && sanitize=1 || sanitize=0; }
[[ "$sanitize" == 1 ]] || exit 0

# The sanitizer pass: unoptimised, so it builds quickly and reports exact
# lines. Leak reports are off: GTK, fontconfig and WebKit keep caches for the
# life of the process by design, so every run would report them. strstr() is
# not intercepted: the check measures the whole rest of the string on every
# call, and Speech Dispatcher's client parses its voice list (hundreds of
# lines) with strstr(), which then took minutes per connection.
san_dir="$build_dir-sanitize"
echo "test.sh: sanitizer pass (AddressSanitizer + UndefinedBehaviorSanitizer) in $san_dir"
configure "$san_dir" -DVESK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug "${cmake_args[@]}"
mapfile -t san_targets < <(cmake --build "$san_dir" --target help | sed -n 's/^\(\(unit\|integration\)_[a-z0-9_]*\):.*/\1/p')
cmake --build "$san_dir" -j2 --target "${san_targets[@]}"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:intercept_strstr=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  scripts/session.sh ctest --test-dir "$san_dir" "${ctest_args[@]}" -L 'unit|integration'
