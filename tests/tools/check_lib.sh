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
# private_backend DIR NAME...: inside a private namespace (tests/tools/private_net.py), makes a
# test CA with a certificate for the names, maps the names to 127.0.0.1 in a private /etc/hosts,
# adds the CA to a private copy of the system's CA bundle (both bind mounts: the program's own
# checks run unchanged) and starts the stand-in backend on port 443. Its routes are
# DIR/routes.json, its request log DIR/requests.log.
private_backend() {
  local dir=$1
  shift
  [[ "${QV_PRIVATE_NET:-}" == 1 ]] || { echo "private_backend: not in a private namespace"; exit 1; }
  python3 "$QV_SOURCE_DIR/tests/tools/standin_backend.py" ca "$dir/ca" "$@" || exit 1
  { cat /etc/hosts; for n in "$@"; do echo "127.0.0.1 $n"; done; } >"$dir/hosts"
  mount --bind "$dir/hosts" /etc/hosts || exit 1
  cat /etc/ssl/certs/ca-certificates.crt "$dir/ca/ca.pem" >"$dir/ca-bundle.crt"
  mount --bind "$dir/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt || exit 1
  [[ -f "$dir/routes.json" ]] || echo '{}' >"$dir/routes.json"
  mkfifo "$dir/ready"
  python3 "$QV_SOURCE_DIR/tests/tools/standin_backend.py" serve --cert "$dir/ca/server.pem" \
    --key "$dir/ca/server.key" --routes "$dir/routes.json" --log "$dir/requests.log" \
    --ready-file "$dir/ready" &
  backend_pid=$!
  # The stand-in writes its port into the pipe once it listens: this read waits for it.
  read -r _ <"$dir/ready"
}
