#!/usr/bin/env bash
# Runs every test: the normal build's tests, then the same native tests under AddressSanitizer
# and UndefinedBehaviorSanitizer (every fuzz target is replayed over its corpus in both), then
# the interface's unit tests when the interface exists.
set -uo pipefail
build=${1:-build}
asan=${2:-build-asan}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fail=0

echo "== layer check"
bash scripts/check_layers.sh src || fail=1

echo "== native and end-to-end tests ($build)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || fail=1

echo "== native tests under sanitizers ($asan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$asan" --output-on-failure -j "$(nproc)" -L 'native|check|fuzz' -LE 'gui' || fail=1

if [[ -f ui/package.json ]]; then
  echo "== interface unit tests"
  (cd ui && npx vitest run) || fail=1
fi

exit $fail
