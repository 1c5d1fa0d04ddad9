#!/usr/bin/env bash
# Installs what the build needs, builds the client in Release and starts it.
#   scripts/run.sh              start the client on this desktop
#   scripts/run.sh --stand-in   start it inside the tests' sealed world, with a
#                               stand-in service on loopback, and leave a
#                               screenshot in build/stand-in.png
set -euo pipefail
cd "$(dirname "$0")/.."

stand_in=0
for arg in "$@"; do
  case "$arg" in
    --stand-in) stand_in=1 ;;
    *) echo "usage: scripts/run.sh [--stand-in]" >&2; exit 2 ;;
  esac
done

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target zelmo-ai

if [ "$stand_in" -eq 0 ]; then
  exec build/bin/zelmo-ai
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "run.sh --stand-in builds private namespaces and needs root (sudo scripts/run.sh --stand-in)" >&2
  exit 1
fi
ZELMO_BUILD_DIR="$PWD/build" exec /usr/bin/python3 tests/harness/stand_in_run.py \
  --binary build/bin/zelmo-ai --screenshot build/stand-in.png
