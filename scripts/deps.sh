#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine; skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsecret-1-dev libasio-dev nlohmann-json3-dev
  libbrotli-dev libidn2-dev libcurl4-openssl-dev libssl-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  webkit2gtk-driver xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core
  chromium openssl curl python3 procps psmisc time xdotool
  python3-dbus python3-gi gir1.2-glib-2.0
  desktop-file-utils libglib2.0-bin xdg-utils gcr
)

# `scripts/deps.sh --fuzz`: the libFuzzer toolchain too (not needed by the tests).
if [ "${1:-}" = "--fuzz" ]; then APT_PACKAGES+=(clang-16 libclang-rt-16-dev); fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm usually come with the machine; Debian's own only when missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

scripts/npm-packages.sh
