#!/usr/bin/env bash
# The include rule's own check, over small trees: each case is one file with one include, and the
# check must pass or refuse it as the rule says (a check that never refuses would pass anything).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
script="$here/../../scripts/check_layers.sh"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-layers.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# FILE  INCLUDED  EXPECTED (pass | refuse)
cases=(
  "core/a.cpp             core/b.h                         pass"
  "platform/a.cpp         core/b.h                         pass"
  "core/a.cpp             platform/b.h                     refuse"
  "commands/a.h           documents/b.h                    refuse"
  "runtime/llm/a.cpp      cloud/cloud.h                    refuse"
  "cloud/a.cpp            runtime/llm/llm.h                refuse"
  "runtime/llm/a.cpp      runtime/gateways/gateways.h      pass"
  "runtime/llm/a.cpp      runtime/gateways/ports.h         refuse"
  "runtime/llm/a.cpp      runtime/llm/yaml_lines.h         pass"
  "documents/a.cpp        asio.hpp                         refuse"
  "app/a.cpp              runtime/gateways/ports.h         pass"
)
n=0
for c in "${cases[@]}"; do
  read -r file target expected <<<"$c"
  n=$((n + 1))
  root="$tmp/$n"
  mkdir -p "$root/$(dirname "$file")"
  printf '#pragma once\n  #  include "%s"  // a comment\n' "$target" >"$root/$file"
  if bash "$script" "$root" >/dev/null; then actual=pass; else actual=refuse; fi
  check "$file includes $target" "$expected" "$actual"
done

check "today's tree" "pass" "$(bash "$script" "$here/../../src" >/dev/null && echo pass || echo refuse)"
echo "$passed passed, $failed failed"
((failed == 0))
