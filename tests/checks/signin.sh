#!/usr/bin/env bash
# The browser sign-in through qv_invoke, in a private network namespace (the listener's port is
# fixed): stray requests to the listener (another path, a wrong state) are answered without
# ending it, then the browser's own callback ends it with `oauth-code`, whose verifier matches
# the challenge in the authorize address; the tool-connection callback carries a state too. Under
# a low descriptor limit, a burst of idle connections neither ends the listener nor keeps the
# browser's callback out.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home signin

# request PATH: "<status> <body>" of one GET to the listener.
request() {
  python3 - "$1" <<'PY'
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", 39147, timeout=10)
c.request("GET", sys.argv[1])
r = c.getresponse()
print(r.status, r.read().decode())
PY
}
# start NAME JSON: runs the command in the background; its reply line is in $reply once it is
# out, its events go to $home/events.
start() {
  rm -f "$home/out.$1"
  mkfifo "$home/out.$1"
  "$QV_INVOKE" "$1" "$2" >"$home/out.$1" 2>"$home/events" &
  invoked=$!
  read -r reply <"$home/out.$1"
}
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
# state_of URL: the state in the callback address of an authorize address.
state_of() {
  python3 -c "
import sys, urllib.parse
q = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
print(urllib.parse.parse_qs(urllib.parse.urlsplit(q['redirect_to'][0]).query)['state'][0])" "$1"
}

start start_google_login '{"supabaseUrl": "https://proj.supabase.co/", "publishableKey": ""}'
url=$(field "$reply" authorize_url)
state=$(state_of "$url")
challenge=$(python3 -c "
import sys, urllib.parse
print(urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)['code_challenge'][0])" "$url")
check "authorize address" "https://proj.supabase.co/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2F127.0.0.1%3A39147%2Fauth%2Fcallback%3Fstate%3D$state&code_challenge=$challenge&code_challenge_method=S256" "$url"
check "state length" 43 "${#state}"

check "another path" 404 "$(request /favicon.ico | cut -d' ' -f1)"
check "wrong state" "200 <h2>登入驗證已失效，請返回 Quorvinelda 後重新登入。</h2><p>可返回 Quorvinelda。</p>" \
  "$(request "/auth/callback?code=abc&state=x$state")"
check "right state" "200 <h2>登入完成，可返回 Quorvinelda。</h2><p>可返回 Quorvinelda。</p><script>setTimeout(function(){ window.close(); }, 800);</script>" \
  "$(request "/auth/callback?code=a%2Bb&state=$state")"
wait "$invoked"
check "driver ended" 0 "$?"
mapfile -t events <"$home/events"
check "events" 2 "${#events[@]}"
check "refusal event" 'EVENT oauth-error {"error":"登入驗證已失效，請返回 Quorvinelda 後重新登入。"}' "${events[0]}"
code_event=${events[1]#EVENT oauth-code }
check "code" "a+b" "$(field "$code_event" code)"
verifier=$(field "$code_event" code_verifier)
check "verifier matches the challenge" "$challenge" "$(python3 -c "
import base64, hashlib, sys
print(base64.urlsafe_b64encode(hashlib.sha256(sys.argv[1].encode()).digest()).decode().rstrip('='))" "$verifier")"
check "listener closed" "" "$(request /auth/callback 2>/dev/null)"

start start_composio_callback '{}'
cb=$(field "$reply" callback_url)
cstate=${cb#http://127.0.0.1:39147/composio/callback?state=}
check "tool callback address" 43 "${#cstate}"
check "tool callback without state" 200 "$(request "/composio/callback?status=success&connected_account_id=a1" | cut -d' ' -f1)"
request "/composio/callback?state=$cstate&status=success&connected_account_id=a1" >/dev/null
wait "$invoked"
check "tool event" 'EVENT composio-callback {"connected_account_id":"a1"}' "$(cat "$home/events")"

# --- idle connections cannot end the listener nor keep the browser out: with descriptors for
# only a few connections more than the program holds (2, then 20 - more than the listener ever
# keeps), a burst of idle connections far beyond that, then the browser's own callback signs in
# burst N PATH: holds N idle connections to the listener, then GETs PATH; prints the status.
burst() {
  python3 - "$1" "$2" <<'PY'
import http.client, socket, sys
try:
    idle = [socket.create_connection(("127.0.0.1", 39147), timeout=10)
            for _ in range(int(sys.argv[1]))]
    c = http.client.HTTPConnection("127.0.0.1", 39147, timeout=10)
    c.request("GET", sys.argv[2])
    print(c.getresponse().status)
except OSError as e:
    print(type(e).__name__)
PY
}
# The sanitizer build's undefined-behaviour checker opens a pipe of its own for its type checks
# and, with no descriptor left, reports each of them as failed and stops the program: there only
# the round with descriptors to spare runs.
rooms=(2 20)
[[ $(ldd "$QV_INVOKE") == *libubsan* ]] && rooms=(20)
for room in "${rooms[@]}"; do
  start start_google_login '{"supabaseUrl": "https://proj.supabase.co/", "publishableKey": ""}'
  url=$(field "$reply" authorize_url)
  state=$(state_of "$url")
  in_use=$(ls "/proc/$invoked/fd" | wc -l)
  prlimit --pid "$invoked" --nofile=$((in_use + room))
  check "room for $room: the callback after 300 idle connections" 200 \
    "$(burst 300 "/auth/callback?code=c$room&state=$state" 2>&1)"
  wait "$invoked"
  check "room for $room: signed in" "c$room" \
    "$(sed -n 's/^EVENT oauth-code //p' "$home/events" | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])' 2>/dev/null)"
done

echo "$passed passed, $failed failed"
((failed == 0))
