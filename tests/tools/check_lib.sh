# Shared by the shell checks in tests/checks: count and report equality checks.
# Source it, call `check NAME EXPECTED ACTUAL`; $passed and $failed hold the counts.
passed=0
failed=0
check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}
