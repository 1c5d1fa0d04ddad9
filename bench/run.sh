#!/usr/bin/env bash
# Builds in Release and prints the benchmark table: start-up to window shown,
# memory after load and idle CPU of the client against a bare engine window
# (and chromium --app where installed), then the hot paths in nanoseconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMO_BENCH=ON >/dev/null
cmake --build build-bench --target zelmo-ai zelmo_bench_bare_window zelmo_bench_hot_paths
echo "== hot paths"
build-bench/bench/zelmo_bench_hot_paths --benchmark_min_time=0.2
echo "== desktop"
ZELMO_BUILD_DIR="$PWD/build-bench" /usr/bin/python3 bench/desktop_bench.py \
  --client build-bench/src/zelmo-ai --bare build-bench/bench/zelmo_bench_bare_window "$@"
ls -l build-bench/src/zelmo-ai | awk '{print "client binary: " $5 " bytes"}'
cp build-bench/src/zelmo-ai /tmp/zelmo-ai.stripped && strip /tmp/zelmo-ai.stripped
ls -l /tmp/zelmo-ai.stripped | awk '{print "client binary, stripped: " $5 " bytes"}'
echo "linked beyond the system (libraries outside /lib and /usr/lib):"
ldd build-bench/src/zelmo-ai | awk '$3 !~ /^\/(usr\/)?lib/ && NF>2 {print "  " $0}' || true
