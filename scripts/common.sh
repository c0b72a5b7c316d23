# Sourced by run.sh and test.sh: the repository root as the working folder,
# $build_dir as an absolute path ($VESK_BUILD_DIR, default build/), and every
# package the build and the tests need installed.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo"

build_dir=${VESK_BUILD_DIR:-build}
case "$build_dir" in
  /*) ;;
  *) build_dir="$repo/$build_dir" ;;
esac

scripts/deps.sh

# configure DIR [CMAKE ARGS...]: a Ninja build folder. A folder that an older
# set-up configured with another generator is configured afresh.
configure() {
  local dir=$1
  shift
  if [[ -f "$dir/CMakeCache.txt" ]] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}
