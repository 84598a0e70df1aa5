#!/usr/bin/env bash
# Appearance series through qv_invoke against the stand-in download host, in private network and
# mount namespaces: refusals before anything is created, an install with its meta.json, a second
# version unpacked over the first with both archives kept, failures (an archive holding its own
# file name, one that breaks off half-way) that leave the series as it was, and the version read
# back from the same spelling of the series id.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home appearance
trap '[[ -n "${backend_pid:-}" ]] && kill "$backend_pid"; rm -rf "$home"' EXIT
Z=$home/zips
mkdir -p "$Z"
mkzip() { python3 "$QV_SOURCE_DIR/tests/tools/make_zip.py" "$Z/$1" -; }
sha() { sha256sum "$1" | cut -d' ' -f1; }

mkzip v1.zip <<'J'
[{"name": "male/idle.png", "data": "one"}, {"name": "male/old.png", "data": "old"}]
J
mkzip v2.zip <<'J'
[{"name": "male/idle.png", "data": "two"}, {"name": "../escape.txt", "data": "x"}]
J
# Its own file name among its entries (unpacking it once cut the archive short while it was read).
mkzip v3.zip <<'J'
[{"name": "male/idle.png", "data": "three"}, {"name": "3.zip", "data": "not the archive"}]
J
# A good entry, then one that cannot be unpacked.
mkzip v4.zip <<'J'
[{"name": "male/idle.png", "data": "four"}, {"name": "male/new.png", "data": "abc", "compressed_hex": "ffff"}]
J

python3 - "$home/routes.json" "$Z" <<'PY'
import json, sys
z = sys.argv[2]
json.dump({"/v1.zip": {"body_file": z + "/v1.zip"}, "/v2.zip": {"body_file": z + "/v2.zip"},
           "/v3.zip": {"body_file": z + "/v3.zip"}, "/v4.zip": {"body_file": z + "/v4.zip"},
           "/it's.zip": {"body_file": z + "/v1.zip"},
           "/text": {"body": "not an archive"},
           "/off": {"status": 302, "headers": {"Location": "https://evil.example.test/v1.zip"}}},
          open(sys.argv[1], "w"))
PY
private_backend "$home" cdn.quorvinelda.app evil.example.test

C=https://cdn.quorvinelda.app
install() {  # install URL SERIES VERSION
  "$QV_INVOKE" install_appearance_zip "$(python3 -c 'import json,sys; print(json.dumps(
    {"url": sys.argv[1], "seriesId": sys.argv[2], "version": sys.argv[3]}))' "$1" "$2" "$3")" 2>/dev/null
}
version() { "$QV_INVOKE" appearance_version "{\"seriesId\": \"$1\"}"; }
A=$APPDATA/com.quorvinelda.desktop/appearances
requests() { grep -c . "$home/requests.log" 2>/dev/null || echo 0; }

before=$(requests)
check "http" '{"error":"invalid_download_url","ok":false}' "$(install http://cdn.quorvinelda.app/v1.zip male 1)"
check "scheme in capitals" '{"error":"invalid_download_url","ok":false}' "$(install HTTPS://cdn.quorvinelda.app/v1.zip male 1)"
check "host off the list" '{"error":"invalid_download_url","ok":false}' "$(install https://evil.example.test/v1.zip male 1)"
check "id with dots" '{"error":"invalid_series_id","ok":false}' "$(install $C/v1.zip ../male 1)"
check "id with a separator" '{"error":"invalid_series_id","ok":false}' "$(install $C/v1.zip a/b 1)"
check "id too long" '{"error":"invalid_series_id","ok":false}' "$(install $C/v1.zip "$(printf 'a%.0s' {1..65})" 1)"
check "version with a separator" '{"error":"invalid_version","ok":false}' "$(install $C/v1.zip male 'a/b')"
check "version with a colon" '{"error":"invalid_version","ok":false}' "$(install $C/v1.zip male 'c:1')"
check "empty version" '{"error":"invalid_version","ok":false}' "$(install $C/v1.zip male '')"
check "version with a line break" '{"error":"invalid_version","ok":false}' "$(install $C/v1.zip male $'1\n2')"
check "nothing created or downloaded for refusals" "$before none" "$(requests) $(ls "$A" 2>/dev/null || echo none)"

check "never installed" '{"ok":true,"version":""}' "$(version male)"
check "v1 into the lower-cased folder" "{\"ok\":true,\"path\":\"$A/male\",\"version\":\"1.0\"}" "$(install $C/v1.zip ' Male ' 1.0)"
check "meta.json" '{"series_id":"male","version":"1.0"}' \
  "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), separators=(",", ":")))' "$A/male/meta.json")"
check "meta.json pretty with two spaces" '  "series_id": "male",' "$(sed -n 2p "$A/male/meta.json")"
check "v1 found from the same input" '{"ok":true,"version":"1.0"}' "$(version ' Male ')"
check "v2 installs" "{\"ok\":true,\"path\":\"$A/male\",\"version\":\"2\"}" "$(install $C/v2.zip male 2)"
check "v2 over v1: replaced, older file kept, both archives" "two old $(sha "$Z/v1.zip") $(sha "$Z/v2.zip")" \
  "$(cat "$A/male/male/idle.png") $(cat "$A/male/male/old.png") $(sha "$A/male/1.0.zip") $(sha "$A/male/2.zip")"
check "nothing written outside" "" "$(find "$home" -name escape.txt | head -1)"
check "an address with an apostrophe" "{\"ok\":true,\"path\":\"$A/seal\",\"version\":\"1\"}" "$(install "$C/it's.zip" seal 1)"

check "404" '{"error":"download_failed","ok":false}' "$(install $C/missing.zip male 3)"
check "not an archive" '{"error":"download_failed","ok":false}' "$(install $C/text male 4)"
check "redirect off the hosts" '{"error":"download_failed","ok":false}' "$(install $C/off male 5)"
snapshot() { (cd "$A" && find . -printf '%p %y %s\n' | LC_ALL=C sort && cat male/male/*); }
before=$(snapshot)
check "an archive holding its own name" '{"error":"download_failed","ok":false}' "$(install $C/v3.zip male 3)"
check "an archive that breaks off" '{"error":"download_failed","ok":false}' "$(install $C/v4.zip male 4)"
check "the series unchanged by the failures, nothing left beside it" "$before" "$(snapshot)"
check "the recorded version is still 2" '{"ok":true,"version":"2"}' "$(version male)"
check "invalid id reads as none" '{"ok":true,"version":""}' "$(version '../male')"

echo "$passed passed, $failed failed"
((failed == 0))
