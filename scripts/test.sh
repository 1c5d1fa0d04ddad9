#!/usr/bin/env bash
# Installs what the build and the tests need, builds the release client and a
# sanitizer build, and runs every test: unit, integration and end to end in
# the release build; unit and integration again under ASan and UBSan; then
# each fuzz target for about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "the integration and end-to-end tests build private namespaces and need root (sudo scripts/test.sh)" >&2
  exit 1
fi
scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$(( jobs > 8 ? 8 : jobs ))"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELMO_SANITIZE=ON -DZELMO_BENCH=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -L 'unit|integration' -j"$(( jobs > 8 ? 8 : jobs ))"

# The fuzz targets, each for a bounded time on its seed corpus (clang's libFuzzer).
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMO_FUZZ=ON -DZELMO_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_url_policy fuzz_asset fuzz_bridge fuzz_config
ctest --test-dir build-fuzz --output-on-failure -L fuzz -j5
