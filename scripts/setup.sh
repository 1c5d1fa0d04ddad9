#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the client needs.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev libdbusmenu-glib-dev
  nlohmann-json3-dev libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils-mingw-w64-x86-64 icoutils
  clang libclang-rt-14-dev
  # the sealed world of the tests and the stand-in run
  xvfb xauth openbox xdotool x11-utils imagemagick dbus openssl iproute2 util-linux
  python3 python3-gi gir1.2-glib-2.0 python3-pytest fonts-dejavu-core
  curl ca-certificates libglib2.0-bin glib-networking gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  libnss3-tools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these Debian packages are missing: ${missing[*]}" >&2
  echo "setup: run as root, or install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"
