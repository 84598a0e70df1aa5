#!/usr/bin/env bash
# Runs the benchmarks of a build (default: build) and prints their ratios. See bench/run_bench.py,
# bench/frames_bench.py, bench/stage_cpu.py and bench/history_bench.py.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --build "$build" --target qv_bench_roundtrip qv_bench_bare_window qv_bench_chat_relay qv_bench_unpack quorvinelda >/dev/null
/usr/bin/python3 bench/run_bench.py "$build" "${@:2}"
# The page's frames while a synchronous command waits on a gateway, beside the idle page.
/usr/bin/python3 bench/frames_bench.py "$build"
# The pet stage: its CPU beside an empty frame loop, and its memory over ten minutes.
/usr/bin/python3 bench/stage_cpu.py "$build"
# The chat with a 20,000-message history beside an empty one: frames, answer time and memory.
/usr/bin/python3 bench/history_bench.py "$build"
