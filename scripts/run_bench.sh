#!/usr/bin/env bash
# Runs the benchmarks of a build (default: build) and prints their ratios. See bench/run_bench.py.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --build "$build" --target qv_bench_roundtrip qv_bench_bare_window quorvinelda >/dev/null
exec /usr/bin/python3 bench/run_bench.py "$build" "${@:2}"
