# Shared by the shell checks in tests/checks: count and report equality checks, and a private
# home. Source it, call `check NAME EXPECTED ACTUAL`; $passed and $failed hold the counts.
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
# private_home NAME: a temporary folder in $home, removed on exit, that every folder variable the
# program reads points into.
private_home() {
  home=$(mktemp -d "${TMPDIR:-/tmp}/qv-$1.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  export HOME="$home/home" APPDATA="$home/roaming" XDG_CONFIG_HOME="$home/config"
  export LOCALAPPDATA="$home/local" XDG_DATA_HOME="$home/data"
}
