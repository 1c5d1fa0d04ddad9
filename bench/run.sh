#!/usr/bin/env bash
# Builds in Release and prints the benchmark table: the hot paths in
# nanoseconds, then start-up to window shown, memory after load and idle CPU
# of the client against a bare engine window and chromium --app, then the
# binary sizes. Arguments go to the desktop figures (e.g. --runs 3 --idle 20).
# Needs root, like the sealed world it runs in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The browser is the third program compared; it is installed only for this.
if ! command -v chromium >/dev/null || ! command -v certutil >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends chromium libnss3-tools
fi
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELMO_BENCH=ON >/dev/null
cmake --build "$build" --target zelmo-ai zelmo_bench_bare_window zelmo_bench_hot_paths deskview-navigation

echo "== hot paths (ns per operation unless marked)"
"$build"/bin/zelmo_bench_hot_paths --benchmark_min_time=0.2 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true

echo "== desktop"
ZELMO_BUILD_DIR="$PWD/$build" /usr/bin/python3 bench/desktop_bench.py \
  --client "$build/bin/zelmo-ai" --bare "$build/bin/zelmo_bench_bare_window" "$@"

echo "== binary size"
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
cp "$build/bin/zelmo-ai" "$stripped" && strip "$stripped"
printf 'client, stripped:            %9d bytes\n' "$(stat -c %s "$stripped")"
for ext in "$build"/lib/deskview/extensions/*.so; do
  [ -e "$ext" ] || continue
  cp "$ext" "$stripped" && strip "$stripped"
  printf 'web-process extension, stripped: %9d bytes  (%s)\n' "$(stat -c %s "$stripped")" "$(basename "$ext")"
done
echo "linked beyond the system (libraries outside /lib and /usr/lib):"
ldd "$build/bin/zelmo-ai" | awk '$3 ~ /^\// && $3 !~ /^\/(usr\/)?lib/ {print "  " $1 " => " $3; n++} END {if (!n) print "  none"}'
