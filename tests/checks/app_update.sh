#!/usr/bin/env bash
# The self-updater through qv_invoke, copied into a stand-in installation, against the stand-in
# download host in private network and mount namespaces: every refusal, a wrong digest, a 404 and
# packages over the limit leave nothing behind; of two updates at once only one goes on; a verified
# installer (a harmless stand-in) is run by the apply script once the program has ended, and a
# verified payload swapped in; each time the program is started again, after a failed swap too,
# and the script leaves alone a folder that does not hold the install's list.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home app-update
trap '[[ -n "${backend_pid:-}" ]] && kill "$backend_pid"; rm -rf "$home"' EXIT
unset QUORVINELDA_SOURCE_DIR || true
export TMPDIR=$home/tmp
mkdir -p "$TMPDIR"

# The installation: this driver as the running program, the old program and the apply script.
A=$home/opt/quorvinelda
mkdir -p "$A/tools" "$home/bare"
cp "$QV_INVOKE" "$A/qv_invoke"
cp "$QV_INVOKE" "$home/bare/qv_invoke"
cp "$QV_SOURCE_DIR/tools/apply_app_update.sh" "$A/tools/"
mkfifo "$home/started"
printf '#!/bin/sh\necho "started $(cat "$(dirname "$0")/version.txt")" >"%s"\n' "$home/started" >"$A/quorvinelda"
chmod +x "$A/quorvinelda"
echo 2.2.0 >"$A/version.txt"
# The list an install leaves in the program's folder; the bare one lists an apply script that is
# not there.
printf 'quorvinelda
qv_invoke
tools/apply_app_update.sh
version.txt
' >"$A/.quorvinelda-install"
printf 'qv_invoke
tools/apply_app_update.sh
' >"$home/bare/.quorvinelda-install"
python3 "$QV_SOURCE_DIR/tests/tools/make_zip.py" "$home/payload.zip" - <<J
[{"name": "quorvinelda", "data": "#!/bin/sh\\necho \"started \$(cat \"\$(dirname \"\$0\")/version.txt\")\" >'$home/started'\\n", "mode": 33261},
 {"name": "version.txt", "data": "2.3.0\\n"},
 {"name": "tools/apply_app_update.sh", "data": "#!/bin/sh\\n", "mode": 33261}]
J
sum=$(sha256sum "$home/payload.zip" | cut -d' ' -f1)
# The installer stand-in only notes that it ran.
printf 'echo "installer 2.4.0 ran" >>"%s"\n' "$home/installer-runs" >"$home/installer.sh"
inst_sum=$(sha256sum "$home/installer.sh" | cut -d' ' -f1)

python3 - "$home/routes.json" "$home/payload.zip" "$home/installer.sh" "$home/gate" <<'PY'
import json, sys
u = "/updates/linux/"
json.dump({u + "2.3.0/payload.zip": {"body_file": sys.argv[2]},
           u + "2.4.0/installer.sh": {"body_file": sys.argv[3]},
           "/download/Quorvinelda-Setup-2.4.0.sh": {"body_file": sys.argv[3], "gate": sys.argv[4]},
           u + "9.9.9/payload.zip": {"body": "", "length": 209715201},
           u + "9.9.8/payload.zip": {"zeros": 209715201},
           u + "2.5.0/payload.zip": {"status": 302,
                                     "headers": {"Location": "https://evil.example.test" + u + "2.5.0/payload.zip"}}},
          open(sys.argv[1], "w"))
PY
private_backend "$home" download.quorvinelda.app mirror.download.quorvinelda.app evil.example.test

D=https://download.quorvinelda.app/updates/linux
U=$APPDATA/com.quorvinelda.desktop/updates
update() {  # update PROGRAM URL SHA [VERSION] [KIND]
  "$1" apply_app_update "{\"url\": \"$2\", \"sha256\": \"$3\", \"kind\": \"${5:-payload}\", \"version\": \"${4:-2.3.0}\"}" 2>/dev/null
}
left() { ls -A "$U" 2>/dev/null | grep -v '^apply_app_update.sh$' | tr '\n' ' '; }
refused() { echo "{\"error\":\"$1\",\"ok\":false}"; }

check "not a url" "ERR: invalid_download_url" "$(update "$A/qv_invoke" "not a url" "$sum")"
check "http" "$(refused invalid_download_url)" "$(update "$A/qv_invoke" "http://download.quorvinelda.app/updates/linux/2.3.0/payload.zip" "$sum")"
check "windows path" "$(refused invalid_download_url)" "$(update "$A/qv_invoke" "https://download.quorvinelda.app/updates/windows/2.3.0/payload.zip" "$sum")"
check "short digest" "$(refused invalid_sha256)" "$(update "$A/qv_invoke" "$D/2.3.0/payload.zip" "${sum:1}")"
check "digest with a g" "$(refused invalid_sha256)" "$(update "$A/qv_invoke" "$D/2.3.0/payload.zip" "g${sum:1}")"
check "version with v" "$(refused invalid_version)" "$(update "$A/qv_invoke" "$D/2.3.0/payload.zip" "$sum" v2.3.0)"
check "build tree" "$(refused not_packaged)" "$(update "$QV_INVOKE" "$D/2.3.0/payload.zip" "$sum")"
check "no apply script" "$(refused missing_apply_script)" "$(update "$home/bare/qv_invoke" "$D/2.3.0/payload.zip" "$sum")"
check "nothing downloaded yet" "0" "$(grep -c . "$home/requests.log" 2>/dev/null || echo 0)"

check "wrong digest" "$(refused sha256_mismatch)" "$(update "$A/qv_invoke" "$D/2.3.0/payload.zip" "$(printf '0%.0s' {1..64})")"
check "installer, wrong digest" "$(refused sha256_mismatch)" \
  "$(update "$A/qv_invoke" "$D/2.4.0/installer.sh" "${inst_sum:1}0" 2.4.0 installer)"
check "404" "$(refused "HTTP 404")" "$(update "$A/qv_invoke" "$D/2.4.0/payload.zip" "$sum" 2.4.0)"
check "announced too large" "$(refused update_too_large)" "$(update "$A/qv_invoke" "$D/9.9.9/payload.zip" "$sum" 9.9.9)"
check "streamed too large" "$(refused update_too_large)" "$(update "$A/qv_invoke" "$D/9.9.8/payload.zip" "$sum" 9.9.8)"
check "redirect off the hosts" "$(refused invalid_download_url)" "$(update "$A/qv_invoke" "$D/2.5.0/payload.zip" "$sum" 2.5.0)"
check "nothing left after the failures" "" "$(left)"
check "installation untouched" "2.2.0" "$(cat "$A/version.txt")"
check "installer not run" "no" "$([[ -e "$home/installer-runs" ]] && echo yes || echo no)"

# Two updates at once, the first held mid-download: the other is refused before it downloads
# anything; the installer runs once the program has ended, then the program is started again.
setup_url=https://download.quorvinelda.app/download/Quorvinelda-Setup-2.4.0.sh
setup="{\"url\": \"$setup_url\", \"sha256\": \"$inst_sum\", \"kind\": \" Installer \", \"version\": \"2.4.0\"}"
mkfifo "$home/gate.1" "$home/gate.2"
# (timeout: a guard against a hang, not a measure)
timeout 120 "$A/qv_invoke" --together apply_app_update "$setup" "$setup" >"$home/two" 2>/dev/null &
two_pid=$!
# Each download is let go once it waits, a second one too (there must be none), so that two
# updates under way would show here rather than hang.
gates=()
for n in 1 2; do timeout 60 sh -c 'echo >"$1"' _ "$home/gate.$n" & gates+=($!); done
wait "$two_pid"
kill "${gates[@]}" 2>/dev/null
check "one update at a time" '{"error":"update_in_progress","ok":false}|{"ok":true,"restarting":true}' \
  "$(sort "$home/two" | paste -sd'|')"
check "downloaded once" 1 "$(grep -c '"path": "/download/Quorvinelda-Setup-2.4.0.sh"' "$home/requests.log")"
check "program started after the installer" "started 2.2.0" "$(timeout 60 cat "$home/started")"
check "installer ran once" "installer 2.4.0 ran" "$(cat "$home/installer-runs")"
check "verified installer kept, nothing else" "$inst_sum Quorvinelda-2.4.0.sh" \
  "$(sha256sum "$U/Quorvinelda-2.4.0.sh" | cut -d' ' -f1) $(left | sed 's/ $//')"
check "no staging for an installer" "no" "$([[ -e "$A.staged" ]] && echo yes || echo no)"
log=$TMPDIR/quorvinelda-update.log
check "log: installer" "1 1" \
  "$(grep -c "^unix=[0-9]* apply_app_update ready ver=2.4.0 kind=installer pid=[0-9]* pkg=$U/Quorvinelda-2.4.0.sh$" "$log") $(grep -c "^unix=[0-9]* apply_app_update.sh: installer finished$" "$log")"
mv "$log" "$log.installer"

events=$home/events
"$A/qv_invoke" apply_app_update "{\"url\": \"$D/2.3.0/payload.zip?x=1\", \"sha256\": \" ${sum^^} \", \"kind\": \"payload\", \"version\": \" 2.3.0 \"}" >"$home/reply" 2>"$events"
check "handed over" '{"ok":true,"restarting":true}' "$(cat "$home/reply")"
check "new program started" "started 2.3.0" "$(timeout 60 cat "$home/started")"
check "swapped in" "2.3.0" "$(cat "$A/version.txt")"
check "previous kept" "2.2.0" "$(cat "$A.previous/version.txt")"
check "no staging left" "no" "$([[ -e "$A.staged" ]] && echo yes || echo no)"
check "verified package kept" "$sum" "$(sha256sum "$U/Quorvinelda-2.3.0.zip" | cut -d' ' -f1)"
check "first and last progress" 'EVENT app-update-progress {"received":0,"stage":"download","total":0}|apply' \
  "$(head -1 "$events")|$(tail -1 "$events" | python3 -c 'import json,sys; print(json.loads(sys.stdin.read().split(" ", 2)[2])["stage"])')"
check "log: ready" 1 "$(grep -c "^unix=[0-9]* apply_app_update ready ver=2.3.0 kind=payload pid=[0-9]* pkg=$U/Quorvinelda-2.3.0.zip$" "$log")"
check "log: spawned" 1 "$(grep -c "^unix=[0-9]* spawned updater via sh pid=[0-9]* launch=$A/quorvinelda$" "$log")"

# A swap that fails (a stand-in `mv` refuses to move the staged folder): the installation moved
# aside is put back, the staged folder stays, and the program it holds is started again.
mkdir -p "$home/shim" "$home/staged-bad"
echo 9.0.0 >"$home/staged-bad/version.txt"
printf '#!/bin/sh\n[ "$1" = "%s" ] && exit 1\nexec /bin/mv "$@"\n' "$home/staged-bad" >"$home/shim/mv"
chmod +x "$home/shim/mv"
true &
ended=$!
wait "$ended"
PATH="$home/shim:$PATH" sh "$QV_SOURCE_DIR/tools/apply_app_update.sh" -PackagePath "$U/Quorvinelda-2.3.0.zip" \
  -InstallDir "$A" -WaitPid "$ended" -LaunchExe "$A/quorvinelda" -Kind payload -StagedDir "$home/staged-bad" 3>/dev/null
check "failed swap: reported" 1 "$?"
check "failed swap: the program started again" "started 2.3.0" "$(timeout 60 cat "$home/started")"
check "failed swap: installation put back, staged folder kept" "2.3.0 9.0.0" \
  "$(cat "$A/version.txt") $(cat "$home/staged-bad/version.txt")"
check "log: restored" 1 "$(grep -c "^unix=[0-9]* apply_app_update.sh: swap failed; previous installation restored$" "$log")"

# A folder without the install's list is never replaced, even when the script is handed one.
mkdir -p "$home/not-ours" "$home/staged-other"
echo mine >"$home/not-ours/mytool"
echo 9.1.0 >"$home/staged-other/version.txt"
sh "$QV_SOURCE_DIR/tools/apply_app_update.sh" -PackagePath "$U/Quorvinelda-2.3.0.zip" \
  -InstallDir "$home/not-ours" -WaitPid "$ended" -LaunchExe "$A/quorvinelda" -Kind payload -StagedDir "$home/staged-other" 3>/dev/null
check "not an installation: reported" 1 "$?"
check "not an installation: the program started again" "started 2.3.0" "$(timeout 60 cat "$home/started")"
check "not an installation: left alone" "mine 9.1.0 no" \
  "$(cat "$home/not-ours/mytool") $(cat "$home/staged-other/version.txt") $([[ -e "$home/not-ours.previous" ]] && echo yes || echo no)"

echo "$passed passed, $failed failed"
((failed == 0))
