#!/usr/bin/env bash
# Builds the Debian package of Vesk from a build folder:
#   scripts/package.sh [BUILD_DIR] [--no-build]
# builds the app (unless --no-build), then runs CPack's DEB generator; the
# package lands in BUILD_DIR/packages/. Install it with
#   sudo apt install ./build/packages/vesk_*.deb
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
do_build=1
for arg in "$@"; do
  case "$arg" in
    --no-build) do_build=0 ;;
    *) build=$(cd "$arg" && pwd) ;;
  esac
done

if [[ ! -f "$build/CPackConfig.cmake" ]]; then
  cmake -S "$here" -B "$build" -G Ninja >/dev/null
fi
if [[ $do_build -eq 1 ]]; then
  ninja -C "$build" vesk
fi
cd "$build"
cpack --config "$build/CPackConfig.cmake" -G DEB
ls "$build"/packages/vesk_*.deb
