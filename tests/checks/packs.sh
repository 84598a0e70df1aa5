#!/usr/bin/env bash
# Theme and character packs through qv_invoke against the stand-in download host, in private
# network and mount namespaces (private /etc/hosts and CA bundle): refusals before anything is
# downloaded, a theme from a JSON body and from an archive, entries that lead outside skipped with
# nothing written outside, a Deflate64 pack, failed installs that leave the previous one whole, and
# two installs of one pack at once.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home packs
trap '[[ -n "${backend_pid:-}" ]] && kill "$backend_pid"; rm -rf "$home"' EXIT
Z=$home/zips
mkdir -p "$Z"
mkzip() { python3 "$QV_SOURCE_DIR/tests/tools/make_zip.py" "$Z/$1" -; }
sha() { sha256sum "$1" | cut -d' ' -f1; }

mkzip v1.zip <<'J'
[{"name": "theme/current.json", "data": "{\"name\": \"v1\"}"}, {"name": "old.txt", "data": "old"}]
J
mkzip v2.zip <<'J'
[{"name": "theme/current.json", "data": "{\"name\": \"v2\"}"},
 {"name": "../escape.txt", "data": "x"}, {"name": "/abs.txt", "data": "x"},
 {"name": "C:/drive.txt", "data": "x"}, {"name": "a\\..\\..\\back.txt", "data": "x"},
 {"name": "link", "data": "/etc", "mode": 41471}]
J
mkzip frames.zip <<'J'
[{"name": "cat/manifest.json", "data": "{\"clips\": {\"idle\": [\"i.png\"], \"walk_east\": [\"e.png\"], \"walk_west\": [\"w.png\"]}}"},
 {"name": "cat/i.png", "data": "i"}, {"name": "cat/e.png", "data": "e"}, {"name": "cat/w.png", "data": "w"}]
J
mkdir -p "$home/d64/art" && printf 'deflate64 %.0s' {1..4000} >"$home/d64/art/big.txt"
printf '{"name": "d64"}' >"$home/d64/current.json"
(cd "$home/d64" && 7zz a -tzip -mm=Deflate64 "$Z/d64.zip" current.json art >/dev/null) || exit 1

python3 - "$home/routes.json" "$Z" "$home/gate" <<'PY'
import json, sys
z, gate = sys.argv[2], sys.argv[3]
routes = {"/skin.json": {"body": "\n\t{\"name\": \"json-skin\"}"},
          "/v1.zip": {"body_file": z + "/v1.zip"}, "/v2.zip": {"body_file": z + "/v2.zip"},
          "/frames.zip": {"body_file": z + "/frames.zip"}, "/d64.zip": {"body_file": z + "/d64.zip"},
          "/json": {"body": "{\"a\": 1}"}, "/text": {"body": "just some text"},
          "/empty": {"body": ""},
          "/race1.zip": {"body_file": z + "/v1.zip", "gate": gate},
          "/race2.zip": {"body_file": z + "/v2.zip", "gate": gate},
          "/off": {"status": 302, "headers": {"Location": "https://evil.example.test/v1.zip"}}}
json.dump(routes, open(sys.argv[1], "w"))
PY
private_backend "$home" cdn.quorvinelda.app packs.files.quorvinelda.app quorvinelda.app evil.example.test

C=https://cdn.quorvinelda.app
skin() {  # skin URL ID [VERSION] [SHA]
  local sha=${4:+, \"sha256\": \"$4\"}
  "$QV_INVOKE" install_skin_pack "{\"url\": \"$1\", \"skinId\": \"$2\", \"version\": \"${3:-1}\"$sha}" 2>/dev/null
}
character() {
  "$QV_INVOKE" install_character_pack "{\"url\": \"$1\", \"characterId\": \"$2\", \"version\": \"1\"}" 2>/dev/null
}
S=$APPDATA/com.quorvinelda.desktop/skins
requests() { grep -c . "$home/requests.log" 2>/dev/null || echo 0; }

before=$(requests)
check "http" '{"error":"invalid_download_url","ok":false}' "$(skin http://cdn.quorvinelda.app/v1.zip a)"
check "bare product domain" '{"error":"invalid_download_url","ok":false}' "$(skin https://quorvinelda.app/v1.zip a)"
check "ip address" '{"error":"invalid_download_url","ok":false}' "$(skin https://127.0.0.1/v1.zip a)"
check "bad id" '{"error":"invalid_skin_id","ok":false}' "$(skin $C/v1.zip a-b)"
check "long version" '{"error":"invalid_version","ok":false}' "$(skin $C/v1.zip a "$(printf 'v%.0s' {1..65})")"
check "not a digest" '{"error":"invalid_sha256","ok":false}' "$(skin $C/v1.zip a 1 abc)"
check "nothing downloaded for refusals" "$before" "$(requests)"
check "redirect off the hosts" '{"error":"invalid_download_url","ok":false}' "$(skin $C/off a)"

check "json skin" "{\"dir\":\"$S/forest_01/current\",\"ok\":true,\"version\":\"2.0\"}" \
  "$(skin $C/skin.json ' Forest_01 ' ' 2.0 ')"
check "json skin stored" '\n\t{"name": "json-skin"}' "$(sed -z 's/\n/\\n/g; s/\t/\\t/g' "$S/forest_01/current/current.json")"
check "json skin loaded" '{"name":"json-skin"} 2.0' \
  "$("$QV_INVOKE" load_installed_skin '{"skinId": "forest_01"}' | python3 -c 'import json,sys; r=json.load(sys.stdin); print(json.dumps(r["skin"], separators=(",", ":")), r["version"])')"

check "v1 with digest in upper case" true \
  "$(skin $C/v1.zip t 1 "$(sha "$Z/v1.zip" | tr a-f A-F)" | python3 -c 'import json,sys; print(str(json.load(sys.stdin)["ok"]).lower())')"
check "wrong digest" '{"error":"sha256_mismatch","ok":false}' "$(skin $C/v2.zip t 2 "$(sha "$Z/v1.zip")")"
check "v1 kept after the wrong digest" "old" "$(cat "$S/t/current/old.txt")"
check "an archive that is not one" yes "$(skin $C/text t 3 | grep -q '"error":"extract_failed"' && echo yes)"
check "v1 kept whole after the failed extraction" "old {\"name\": \"v1\"} 1" \
  "$(cat "$S/t/current/old.txt") $(cat "$S/t/current/theme/current.json") $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$S/t/meta.json")"
check "pack.zip is still v1" "$(sha "$Z/v1.zip")" "$(sha "$S/t/pack.zip")"
check "404 download" "ERR: download failed: HTTP 404" "$(skin $C/missing.zip t 4)"
check "v2 installs" true "$(skin $C/v2.zip t 2 | python3 -c 'import json,sys; print(str(json.load(sys.stdin)["ok"]).lower())')"
check "v2 replaced v1 whole, outside names skipped" "theme theme/current.json" \
  "$(cd "$S/t/current" && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ' | sed 's/ $//')"
check "nothing written outside" "" "$(find "$home" \( -name escape.txt -o -name abs.txt -o -name drive.txt -o -name back.txt \) | head -1)"
check "no work folders left" "" "$(ls -A "$S/t" | grep '^\.install-')"
check "empty skin body" yes "$(skin $C/empty e 1 | grep -q '"detail":"read zip: ' && echo yes)"

# Two installs of one pack at once, each held mid-download until the test lets it go on: both
# succeed, and the pack is whole as the install that ran last left it, never a mix of the two.
mkfifo "$home/gate.1" "$home/gate.2"
race() { echo "{\"url\": \"$C/race$1.zip\", \"skinId\": \"race\", \"version\": \"$1\"}"; }
# (timeout: a guard against a hang, not a measure)
timeout 120 "$QV_INVOKE" --together install_skin_pack "$(race 1)" "$(race 2)" >"$home/race" 2>/dev/null &
jobs_=($!)
# Both let go as soon as they wait: an install that did not wait for the other would overlap it.
for n in 1 2; do timeout 60 sh -c 'echo >"$1"' _ "$home/gate.$n" & jobs_+=($!); done
wait "${jobs_[@]}"
check "both concurrent installs succeed" \
  "{\"dir\":\"$S/race/current\",\"ok\":true,\"version\":\"1\"}|{\"dir\":\"$S/race/current\",\"ok\":true,\"version\":\"2\"}" \
  "$(paste -sd'|' "$home/race")"
last=$(grep -o '"path": "/race[12].zip' "$home/requests.log" | tail -1 | grep -o '[12]')
pack_state() {  # version, archive digest, content of the pack folder
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$S/race/meta.json"
  sha "$S/race/pack.zip"
  (cd "$S/race" && find . -mindepth 1 -not -path ./meta.json -not -path ./pack.zip | sort)
  cat "$S/race/current/theme/current.json"
}
want_tree=("./current ./current/old.txt ./current/theme ./current/theme/current.json" \
           "./current ./current/theme ./current/theme/current.json")
check "the last install in place whole" \
  "$last $(sha "$Z/v$last.zip") ${want_tree[last - 1]} {\"name\": \"v$last\"}" "$(pack_state | tr '\n' ' ')"

check "deflate64 pack" '{"name": "d64"}' "$(skin $C/d64.zip d64 >/dev/null; cat "$S/d64/current/current.json")"
check "deflate64 content" "$(sha "$home/d64/art/big.txt")" "$(sha "$S/d64/current/art/big.txt")"

check "character json body is an archive" yes "$(character $C/json c | grep -q extract_failed && echo yes)"
character "https://packs.files.quorvinelda.app/frames.zip" cat >/dev/null
F=$APPDATA/com.quorvinelda.desktop/characters/cat/current/cat
check "character frames" "{\"clips\":{\"idle_breathing\":[\"$F/i.png\"],\"walk_east\":[\"$F/e.png\"],\"walk_west\":[\"$F/w.png\"]},\"dir\":\"$F\",\"ok\":true,\"version\":\"1\"}" \
  "$("$QV_INVOKE" load_character_pack '{"characterId": "cat"}')"

echo "$passed passed, $failed failed"
((failed == 0))
