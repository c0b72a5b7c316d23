#!/usr/bin/env bash
# Makes the signed release bundle from a built bundle:
#   release_bundle.sh VESK_SIGN BUNDLE_DIR OUT_DIR SECRET_KEY URL [FORBIDDEN_PATH...]
# Copies bin/vesk, lib/vesk and share/vesk out of BUNDLE_DIR into a fresh
# OUT_DIR/vesk, strips the binaries, refuses a bundle whose run-paths or bytes
# point anywhere outside itself (the FORBIDDEN_PATHs are the checkout and the
# build folder), then signs and packs it with vesk-sign into
# OUT_DIR/vesk-VERSION-linux-ARCH.tar.zst, with the feed entry beside it.
set -euo pipefail

if [[ $# -lt 5 ]]; then
  echo "usage: $0 VESK_SIGN BUNDLE_DIR OUT_DIR SECRET_KEY URL [FORBIDDEN_PATH...]" >&2
  exit 2
fi
sign=$1 bundle=$2 out=$3 key=$4 url=$5
shift 5
forbidden=("$@")

if [[ -z "$key" || ! -f "$key" ]]; then
  echo "release_bundle: no secret release key (configure with -DVESK_RELEASE_KEY=FILE;" \
    "make one with vesk-sign keygen FILE)" >&2
  exit 1
fi
for part in bin/vesk lib/vesk share/vesk/info.json share/vesk/web/index.html; do
  [[ -e "$bundle/$part" ]] || { echo "release_bundle: $bundle has no $part" >&2; exit 1; }
done

version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["CFBundleShortVersionString"])' \
  "$bundle/share/vesk/info.json")
arch=$(dpkg --print-architecture 2>/dev/null || uname -m)
name="vesk-$version-linux-$arch"
[[ -n "$url" ]] || url="https://example.invalid/$name.tar.zst"

stage="$out/vesk"
rm -rf "$stage"
mkdir -p "$stage/bin" "$stage/share" "$stage/lib"
cp -a "$bundle/bin/vesk" "$stage/bin/vesk"
cp -a "$bundle/lib/vesk" "$stage/lib/vesk"
cp -a "$bundle/share/vesk" "$stage/share/vesk"
# A manifest signed in place earlier is made again below.
rm -f "$stage/share/vesk/manifest.json" "$stage/share/vesk/manifest.sig"
# vesk-sign refuses set-id and sticky bits; a folder made under a
# set-group-id folder of the build machine inherits the bit.
chmod -R u-s,g-s,o-t "$stage"

# Debugging information names the build folders; the release goes without.
mapfile -t elves < <(find "$stage" -type f -exec sh -c 'head -c4 "$1" | grep -q "ELF"' _ {} \; -print)
for f in "${elves[@]}"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$f"
done

status=0
for f in "${elves[@]}"; do
  # Run-paths may only lead inside the bundle.
  while read -r path; do
    for entry in ${path//:/ }; do
      if [[ "$entry" != '$ORIGIN'* ]]; then
        echo "release_bundle: $f has the run-path $entry" >&2
        status=1
      fi
    done
  done < <(readelf -d "$f" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
done
if ldd "$stage/bin/vesk" | grep -q "not found"; then
  ldd "$stage/bin/vesk" | grep "not found" >&2
  status=1
fi
for path in "${forbidden[@]}"; do
  if hits=$(grep -rlF -- "$path" "$stage"); then
    echo "release_bundle: these files name $path:" >&2
    echo "$hits" >&2
    status=1
  fi
done
[[ $status -eq 0 ]] || exit 1

"$sign" release "$key" "$stage" "$url" "$out/$name.tar.zst" > "$out/$name.json"
echo "release_bundle: $out/$name.tar.zst"
cat "$out/$name.json"
