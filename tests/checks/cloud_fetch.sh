#!/usr/bin/env bash
# cloud_fetch through qv_invoke against the stand-in backend, in private network and mount
# namespaces whose /etc/hosts and CA bundle know the stand-in (the program's checks run
# unchanged): answers of every status, the body and method rules, and redirects that leave the
# backend's hosts or https refused.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home cloud-fetch
trap '[[ -n "${backend_pid:-}" ]] && kill "$backend_pid"; rm -rf "$home"' EXIT

html="<html><body>$(printf 'x%.0s' {1..300})</body></html>"
python3 - "$home/routes.json" "$html" <<'PY'
import base64, json, sys
html = sys.argv[2]
routes = {
    "/echo": {"echo": True},
    "/json404": {"status": 404, "body": '{"message":"x"}'},
    "/html502": {"status": 502, "headers": {"Content-Type": "text/html"}, "body": html},
    "/string": {"body": '"hello"'},
    "/empty": {"status": 204},
    "/badutf8": {"body_b64": base64.b64encode(b"ab\xff").decode()},
    "/redirect-off": {"status": 302, "headers": {"Location": "https://evil.example.test/echo"}},
    "/redirect-http": {"status": 302, "headers": {"Location": "http://other.supabase.co/echo"}},
    "/redirect-ok": {"status": 307, "headers": {"Location": "https://other.supabase.co/echo"}},
    "/loop": {"status": 302, "headers": {"Location": "/loop"}},
    "/big": {"zeros": 9 << 20},
}
json.dump(routes, open(sys.argv[1], "w"))
PY
private_backend "$home" proj.supabase.co other.supabase.co supabase.co evil.example.test

inv() { "$QV_INVOKE" cloud_fetch "$1" 2>/dev/null; }
fetch() {  # fetch URL [METHOD] [BODY-JSON] [HEADERS-JSON]
  inv "{\"url\": \"$1\", \"method\": \"${2:-GET}\", \"body\": ${3:-null}, \"headers\": ${4:-{\}}}"
}
echoed() {  # the echoed request's member: echoed JSON-REPLY EXPR
  python3 -c "import json,sys; r=json.loads(sys.argv[1])['body']; print(eval(sys.argv[2]))" "$1" "$2"
}

B=https://proj.supabase.co
r=$(fetch "$B/echo?x=1" post '"{\"a\":1}"' '{"X-Test": "1"}')
check "post method" POST "$(echoed "$r" "r['method']")"
check "post body" '{"a":1}' "$(echoed "$r" "r['body']")"
check "query kept" "/echo?x=1" "$(echoed "$r" "r['path']")"
check "caller header" "1" "$(echoed "$r" "dict(r['headers']).get('X-Test')")"
check "no content type of its own" "None" "$(echoed "$r" "dict(r['headers']).get('Content-Type')")"
check "accept" "*/*" "$(echoed "$r" "dict(r['headers']).get('Accept')")"
r=$(fetch "$B/echo" POST '""')
check "empty body sent as none" "POST ''" "$(echoed "$r" "r['method'] + ' ' + repr(r['body'])")"
check "head sends get" GET "$(echoed "$(fetch "$B/echo" head)" "r['method']")"
check "patch" PATCH "$(echoed "$(fetch "$B/echo" patch)" "r['method']")"

check "404 with json" '{"body":{"message":"x"},"raw":null,"status":404}' "$(fetch "$B/json404")"
check "502 with html" "{\"body\":{},\"raw\":\"${html:0:240}\",\"status\":502}" "$(fetch "$B/html502")"
check "json string" '{"body":"hello","raw":"\"hello\"","status":200}' "$(fetch "$B/string")"
check "empty 204" '{"body":{},"raw":"","status":204}' "$(fetch "$B/empty")"
check "invalid utf-8" '{"body":{},"raw":"ab\ufffd","status":200}' \
  "$(fetch "$B/badutf8" | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin), sort_keys=True, separators=(",", ":")))')"
check "too large an answer reads as empty" '{"body":{},"raw":"","status":200}' "$(fetch "$B/big")"

check "http refused" "ERR: only https is allowed" "$(fetch "http://proj.supabase.co/echo")"
check "other domain" "ERR: host not allowed" "$(fetch "https://evil.example.test/echo")"
check "bare provider domain" "ERR: host not allowed" "$(fetch "https://supabase.co/echo")"
check "redirect off the backend" "ERR: host not allowed" "$(fetch "$B/redirect-off")"
check "redirect to http" "ERR: only https is allowed" "$(fetch "$B/redirect-http")"
check "nothing reached the refused hosts" "0" \
  "$(grep -c '"host": "evil.example.test' "$home/requests.log")"
r=$(fetch "$B/redirect-ok" GET null '{"X-Test": "1", "Authorization": "Bearer t"}')
check "redirect to another project" "other.supabase.co" "$(echoed "$r" "r['host']")"
check "caller headers stay with the first host" "None None" \
  "$(echoed "$r" "str(dict(r['headers']).get('X-Test')) + ' ' + str(dict(r['headers']).get('Authorization'))")"
r=$(fetch "$B/loop")
check "too many redirects" yes "$([[ "$r" == "ERR: 無法連線至雲端："* ]] && echo yes)"

check "deployment record" 'download.quorvinelda.app cdn.quorvinelda.app' \
  "$("$QV_INVOKE" --deployment | python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["update_download_domain"], d["content_delivery_host"])')"

echo "$passed passed, $failed failed"
((failed == 0))
