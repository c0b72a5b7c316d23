#!/usr/bin/env bash
# Installs every Debian package that building Vesk, running it and running its
# tests need. Fast and silent when everything is already installed.
set -euo pipefail

# One package a line; add new ones here.
VESK_DEBIAN_PACKAGES=(
  # Voice: speech output through Speech Dispatcher, a sound server for tests
  libspeechd-dev
  libpulse-dev
  libpocketsphinx-dev
  pocketsphinx-en-us
  pocketsphinx-testdata
  speech-dispatcher
  speech-dispatcher-espeak-ng
  espeak-ng
  pulseaudio
  pulseaudio-utils
  # Build tools
  build-essential
  cmake
  ninja-build
  ccache
  lld
  pkg-config
  git
  python3
  # Libraries the app links
  libgtk-3-dev
  libwebkit2gtk-4.1-dev
  libsodium-dev
  libssl-dev
  libsoup-3.0-dev
  libarchive-dev
  nlohmann-json3-dev
  libicu-dev
  libsecret-1-dev
  libxtst-dev
  libx11-dev
  libxext-dev
  libxrandr-dev
  libxfixes-dev
  libturbojpeg0-dev
  libpixman-1-dev
  # Web app: punycode.js, copied into the bundle, shows an address's host as written and as sent
  libjs-punycode
  # Presence: the tray item (StatusNotifierItem)
  libayatana-appindicator3-dev
  # Presence tests: a compositing manager for the quick panel's clear window,
  # the session's tray watcher and settings portal stand-ins (Python GObject)
  xcompmgr
  python3-gi
  # Presence on Wayland: a compositor for the Wayland session tests
  weston
  # Computer use on Wayland: the Wayland client library, wayland-scanner and
  # the protocols' descriptions for the wlroots route's glue, xkbcommon for
  # the keymaps typed text is sent with, PipeWire for the GNOME route's
  # screen casts; headless sway, and mutter with PipeWire and its session
  # manager, for the routes' tests
  libwayland-dev
  libwayland-bin
  wayland-protocols
  libxkbcommon-dev
  libpipewire-0.3-dev
  sway
  mutter
  pipewire
  wireplumber
  # Presence tests: a drag source in a process of its own (Python GTK 3)
  gir1.2-gtk-3.0
  # Tests and benchmarks
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  webkit2gtk-driver
  libsecret-tools
  openssl
  curl
  gnome-keyring
  # The private test session: X server, window manager, D-Bus, accessibility bus
  xvfb
  xauth
  openbox
  dbus
  dbus-x11
  at-spi2-core
  # The AT-SPI window list of Wayland sessions (the vesk-atspi-windows helper)
  libatspi2.0-dev
  x11-utils
  xdotool
  wmctrl
  imagemagick
  scrot
  # Desktop integration and fonts
  shared-mime-info
  desktop-file-utils
  fonts-dejavu-core
  fonts-noto-cjk
  # Local connectors: the desktop's calendar and task store
  libecal2.0-dev
  evolution-data-server
  libgeoclue-2-dev
  libgeocode-glib-dev
  # Packaging: icons rendered at build time, the Debian package and its checks
  librsvg2-bin
  appstream
  dpkg-dev
  lintian
  zstd
)

# One dpkg-query for the whole list; names it does not know are not installed.
declare -A installed=()
while read -r name status; do
  [[ "$status" == "installed" ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${VESK_DEBIAN_PACKAGES[@]}" 2>/dev/null || true)

missing=()
for pkg in "${VESK_DEBIAN_PACKAGES[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "deps.sh: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "deps.sh: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
log=$(mktemp /tmp/vesk-deps.XXXXXX)
trap 'rm -f "$log"' EXIT
# Another apt-get (a second build started at the same time) holds the lock for
# a while; wait for it instead of failing.
apt_opts=(-q -o Dpkg::Use-Pty=0 -o APT::Color=0 -o DPkg::Lock::Timeout=900)

install_missing() {
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install -y --no-install-recommends "${missing[@]}" \
    >"$log" 2>&1
}

# Try the current package lists first; refresh them only when that fails
# (a fresh machine has none, or stale ones pointing at removed versions).
if ! install_missing; then
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update >"$log" 2>&1 || {
    cat "$log" >&2
    echo "deps.sh: apt-get update failed" >&2
    exit 1
  }
  if ! install_missing; then
    tail -n 40 "$log" >&2
    echo "deps.sh: apt-get install failed" >&2
    exit 1
  fi
fi
echo "deps.sh: done"
