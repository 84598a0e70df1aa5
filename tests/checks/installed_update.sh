#!/usr/bin/env bash
# The installed program and its self-update, in private network and mount namespaces against the
# stand-in download host. `cmake --install` into a prefix whose bin/ already holds two other
# programs puts the program and its tools in <prefix>/lib/quorvinelda with their list, a link in
# bin/, a desktop entry that desktop-file-validate accepts and the icons. The updater (qv_invoke,
# added to that installation as the running program) then: refuses a payload holding a link
# before anything stops; applies two verified payloads in a row, each replacing only that folder
# and keeping the one before as quorvinelda.previous, while the other programs stay byte for
# byte; and answers not_packaged, changing nothing, when run from a folder that also holds other
# files.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}" "${QV_SOURCE_DIR:?}" "${QV_BINARY_DIR:?}"
if [[ "${QV_PRIVATE_NET:-}" != 1 ]]; then
  exec python3 "$here/../tools/private_net.py" bash "$0" "$@"
fi
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"
private_home installed-update
trap '[[ -n "${backend_pid:-}" ]] && kill "$backend_pid"; rm -rf "$home"' EXIT
unset QUORVINELDA_SOURCE_DIR || true
export TMPDIR=$home/tmp LC_ALL=C
mkdir -p "$TMPDIR"
log=$TMPDIR/quorvinelda-update.log

# --- The install, beside two programs that are not ours.
P=$home/prefix
L=$P/lib/quorvinelda
mkdir -p "$P/bin"
printf '#!/bin/sh\necho mytool\n' >"$P/bin/mytool"
printf '#!/bin/sh\necho other\n' >"$P/bin/other-app"
chmod +x "$P/bin/mytool" "$P/bin/other-app"
others() { (cd "$P/bin" && sha256sum mytool other-app); }
others_before=$(others)
cmake --install "$QV_BINARY_DIR" --prefix "$P" >"$home/install.log" 2>&1
check "installed" 0 "$?"
check "the link" "../lib/quorvinelda/quorvinelda" "$(readlink "$P/bin/quorvinelda")"
listed() { grep -v '^#' "$L/.quorvinelda-install" | sort | tr '\n' ' '; }
present() { (cd "$L" && find . -mindepth 1 ! -type d ! -name .quorvinelda-install | sed 's|^\./||' | sort | tr '\n' ' '); }
check "the program's folder holds what its list names" "$(present)" "$(listed)"
check "the program and the apply script are listed" "quorvinelda tools/apply_app_update.sh" \
  "$(grep -x -e quorvinelda -e tools/apply_app_update.sh "$L/.quorvinelda-install" | tr '\n' ' ' | sed 's/ $//')"
check "nothing in the shared data folder" "applications icons" "$(ls "$P/share" | tr '\n' ' ' | sed 's/ $//')"
entry=$P/share/applications/com.quorvinelda.desktop.desktop
check "desktop entry valid" "" "$(desktop-file-validate "$entry" 2>&1 || echo "rejected")"
check "desktop entry" "Exec=\"$P/bin/quorvinelda\"|Icon=com.quorvinelda.desktop|StartupWMClass=com.quorvinelda.desktop" \
  "$(grep -E '^(Exec|Icon|StartupWMClass)=' "$entry" | paste -sd'|')"
for size in 32 128 512; do
  check "icon ${size}x$size" "${size}x$size" \
    "$(identify -format '%wx%h' "$P/share/icons/hicolor/${size}x$size/apps/com.quorvinelda.desktop.png" 2>&1)"
done
# A prefix with blanks and characters a desktop entry must escape, staged below DESTDIR.
odd='/opt/q v$1 "a`b` 100%'
DESTDIR=$home/stage cmake --install "$QV_BINARY_DIR" --prefix "$odd" >/dev/null 2>&1
check "odd prefix: link" "../lib/quorvinelda/quorvinelda" "$(readlink "$home/stage$odd/bin/quorvinelda")"
check "odd prefix: desktop entry valid" "" \
  "$(desktop-file-validate "$home/stage$odd/share/applications/com.quorvinelda.desktop.desktop" 2>&1 || echo "rejected")"
rm -rf "$home/stage"

# The driver takes the program's place as the running program: copied in and listed.
cp "$QV_INVOKE" "$L/qv_invoke"
echo qv_invoke >>"$L/.quorvinelda-install"

# --- Payloads: a stand-in program that reports its version, the apply script, and for the first
# one the driver too (stripped), so that the next update runs from the new installation.
mkfifo "$home/started"
cat >"$home/standin" <<S
#!/bin/sh
here=\$(dirname "\$(readlink -f "\$0")")
if [ "\${1:-}" = --version ]; then cat "\$here/version.txt"; exit 0; fi
echo "started \$(cat "\$here/version.txt")" >'$home/started'
S
strip -o "$home/qv_invoke" "$QV_INVOKE"
payload() {  # payload VERSION [EXTRA ENTRIES AS JSON]
  python3 "$QV_SOURCE_DIR/tests/tools/make_zip.py" "$home/$1.zip" - <<J
[{"name": "quorvinelda", "file": "$home/standin", "mode": 33261},
 {"name": "version.txt", "data": "$1\\n"},
 {"name": "tools/apply_app_update.sh", "file": "$QV_SOURCE_DIR/tools/apply_app_update.sh"}${2:+, $2}]
J
  sha256sum "$home/$1.zip" | cut -d' ' -f1
}
sum_link=$(payload 2.2.9 '{"name": "tools/evil", "data": "/etc/passwd", "mode": 41471}')
sum_a=$(payload 2.3.0 "{\"name\": \"qv_invoke\", \"file\": \"$home/qv_invoke\", \"mode\": 33261}")
sum_b=$(payload 2.3.1)
python3 - "$home/routes.json" "$home" <<'PY'
import json, sys
h = sys.argv[2]
json.dump({"/updates/linux/%s/payload.zip" % v: {"body_file": "%s/%s.zip" % (h, v)}
           for v in ("2.2.9", "2.3.0", "2.3.1")}, open(sys.argv[1], "w"))
PY
private_backend "$home" download.quorvinelda.app
update() {  # update PROGRAM VERSION SHA
  "$1" apply_app_update "{\"url\": \"https://download.quorvinelda.app/updates/linux/$2/payload.zip\", \"sha256\": \"$3\", \"kind\": \"payload\", \"version\": \"$2\"}" 2>/dev/null
}
snapshot() { (cd "$P" && find . -printf '%p %y %s\n' | sort | sha256sum); }
spawned() { grep -c "spawned updater" "$log" 2>/dev/null || echo 0; }

# --- A payload holding a link: refused before the program hands over, nothing changed.
before=$(snapshot)
check "payload with a link" '{"detail":"zip entry: a link or special file: tools/evil","error":"extract_failed","ok":false}' \
  "$(update "$L/qv_invoke" 2.2.9 "$sum_link")"
check "payload with a link: installation untouched" "$before" "$(snapshot)"
check "payload with a link: no updater started" 0 "$(spawned)"

# --- A program copied into a folder that also holds other files.
S=$home/shared
mkdir -p "$S/tools"
cp "$P/bin/mytool" "$P/bin/other-app" "$QV_INVOKE" "$S/"
cp "$L/.quorvinelda-install" "$S/"
cp "$L/tools/"* "$S/tools/"
cp "$L/quorvinelda" "$S/quorvinelda"
shared_before=$(cd "$S" && find . -printf '%p %s\n' | sort | sha256sum)
requests_before=$(grep -c . "$home/requests.log")
check "shared folder: not packaged" '{"error":"not_packaged","ok":false}' "$(update "$S/qv_invoke" 2.3.0 "$sum_a")"
check "shared folder: unchanged" "$shared_before" "$(cd "$S" && find . -printf '%p %s\n' | sort | sha256sum)"
check "shared folder: nothing downloaded" "$requests_before" "$(grep -c . "$home/requests.log")"

# --- Two verified payloads in a row.
program_before=$(sha256sum <"$L/quorvinelda")
check "2.3.0 handed over" '{"ok":true,"restarting":true}' "$(update "$L/qv_invoke" 2.3.0 "$sum_a")"
check "2.3.0 started" "started 2.3.0" "$(timeout 60 cat "$home/started")"
check "2.3.0: the other programs" "$others_before" "$(others)"
check "2.3.0: bin/quorvinelda runs it" "2.3.0" "$("$P/bin/quorvinelda" --version)"
check "2.3.0: the installed program kept" "$program_before" "$(sha256sum <"$L.previous/quorvinelda")"
check "2.3.0: listed as installed" "quorvinelda qv_invoke tools/ tools/apply_app_update.sh version.txt " "$(listed)"

check "2.3.1 handed over" '{"ok":true,"restarting":true}' "$(update "$L/qv_invoke" 2.3.1 "$sum_b")"
check "2.3.1 started" "started 2.3.1" "$(timeout 60 cat "$home/started")"
check "2.3.1: the other programs" "$others_before" "$(others)"
check "2.3.1: bin/quorvinelda runs it" "2.3.1" "$("$P/bin/quorvinelda" --version)"
check "2.3.1: 2.3.0 kept as the previous installation" "2.3.0" "$(cat "$L.previous/version.txt")"
check "prefix: nothing but ours added" "bin/mytool bin/other-app bin/quorvinelda lib/quorvinelda lib/quorvinelda.previous" \
  "$(cd "$P" && ls -d bin/* lib/* | tr '\n' ' ' | sed 's/ $//')"
check "log: both swapped" 2 "$(grep -c "apply_app_update.sh: installation swapped" "$log")"

echo "$passed passed, $failed failed"
((failed == 0))
