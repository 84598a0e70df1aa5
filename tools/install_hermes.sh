#!/bin/sh
# Installs the Hermes Agent runtime into its default home and reports progress through the
# status file that the program polls (hermes_install_status):
#
#   home:    <local data>/hermes   (<local data> = $LOCALAPPDATA, else $XDG_DATA_HOME,
#                                   else ~/.local/share)
#   runtime: <home>/hermes-agent, its virtual environment in <home>/hermes-agent/venv
#   status:  <local data>/Quorvinelda/hermes-install-status.json
#
# Steps: fetch the runtime's source with git (or update a clone already there), create the
# virtual environment (uv when available, else python3 -m venv), install the runtime into it,
# create a starting config.yaml when there is none, and check that the runtime imports.
#
# The status file holds "error", "installed", "ok", "pid" (this script's process id, so the
# program can tell a closed window), "running", "stage" and "title". It is replaced whole at
# every step. The program starts this script without arguments, in a terminal window when the
# desktop has one (then it waits for Enter before closing), else detached with its output in
# hermes-install.log.
#
# Settings (environment):
#   HERMES_AGENT_REPO  git address of the runtime's source. Required unless a copy of the
#                      source is already in <home>/hermes-agent.
#   HERMES_AGENT_REF   branch or tag to check out (optional).

set -u

local_data=${LOCALAPPDATA:-${XDG_DATA_HOME:-${HOME:-.}/.local/share}}
home="$local_data/hermes"
agent="$home/hermes-agent"
venv="$agent/venv"
status_dir="$local_data/Quorvinelda"
status_file="$status_dir/hermes-install-status.json"

# A JSON string literal of the text. The texts hold paths, which may hold anything a file name
# can: quote, back slash and control characters are escaped, every other character beyond ASCII
# is written as \uXXXX, and bytes that are not UTF-8 become U+FFFD, so the status file always
# parses.
json_text() {
    printf '%s' "$1" | od -An -v -tu1 | LC_ALL=C awk '
        function u(n) { return sprintf("\\u%04x", n) }
        function code(cp) {
            if (cp < 65536) return u(cp)
            cp -= 65536
            return u(55296 + int(cp / 1024)) u(56320 + cp % 1024)
        }
        { for (f = 1; f <= NF; f++) b[n++] = $f + 0 }
        END {
            out = "\""
            for (i = 0; i < n; ) {
                c = b[i]
                if (c == 34) { out = out "\\\""; i++; continue }
                if (c == 92) { out = out "\\\\"; i++; continue }
                if (c == 10) { out = out "\\n"; i++; continue }
                if (c == 9) { out = out "\\t"; i++; continue }
                if (c == 13) { out = out "\\r"; i++; continue }
                if (c < 32 || c == 127) { out = out u(c); i++; continue }
                if (c < 128) { out = out sprintf("%c", c); i++; continue }
                # A multi-byte character: its length and smallest value come from the lead byte.
                if (c >= 194 && c <= 223) { len = 2; cp = c - 192; least = 128 }
                else if (c >= 224 && c <= 239) { len = 3; cp = c - 224; least = 2048 }
                else if (c >= 240 && c <= 244) { len = 4; cp = c - 240; least = 65536 }
                else { out = out code(65533); i++; continue }
                ok = i + len <= n
                for (k = 1; ok && k < len; k++) {
                    d = b[i + k]
                    if (d < 128 || d > 191) ok = 0
                    else cp = cp * 64 + d - 128
                }
                if (!ok || cp < least || cp > 1114111 || (cp >= 55296 && cp <= 57343)) {
                    out = out code(65533); i++; continue
                }
                out = out code(cp); i += len
            }
            printf "%s\"", out
        }'
}

# write_status RUNNING OK STAGE TITLE ERROR INSTALLED  (OK and ERROR may be the word null)
write_status() {
    mkdir -p "$status_dir" || return 0
    if [ "$5" = null ]; then err=null; else err=$(json_text "$5"); fi
    tmp="$status_file.tmp.$$"
    printf '{\n  "error": %s,\n  "installed": %s,\n  "ok": %s,\n  "pid": %s,\n  "running": %s,\n  "stage": %s,\n  "title": %s\n}' \
        "$err" "$6" "$2" "$$" "$1" "$(json_text "$3")" "$(json_text "$4")" >"$tmp" &&
        mv -f "$tmp" "$status_file"
}

finish() {
    if [ -t 0 ]; then
        printf '\nPress Enter to close this window.\n'
        read -r _ || true
    fi
    exit "$1"
}

stage=prepare
step() {
    stage=$1
    printf '\n== %s\n' "$2"
    write_status true null "$1" "$2" null false
}

fail() {
    printf '\nHermes install failed: %s\n' "$1" >&2
    write_status false false "$stage" "Hermes install failed" "$1" false
    finish 1
}

find_uv() {
    for candidate in "${HOME:-/nonexistent}/.local/bin/uv" "${HOME:-/nonexistent}/.cargo/bin/uv"; do
        if [ -x "$candidate" ]; then
            printf '%s' "$candidate"
            return 0
        fi
    done
    command -v uv 2>/dev/null
}

step prepare "Preparing the Hermes install"
mkdir -p "$home" || fail "cannot create $home"
uv=$(find_uv || true)

step source "Downloading Hermes Agent"
if [ -d "$agent/.git" ]; then
    git -C "$agent" pull --ff-only || fail "git pull failed"
elif [ -f "$agent/pyproject.toml" ] || [ -f "$agent/setup.py" ]; then
    printf 'Using the Hermes Agent source already in %s\n' "$agent"
else
    repo=${HERMES_AGENT_REPO:-}
    [ -n "$repo" ] || fail "HERMES_AGENT_REPO is not set: no source to install Hermes Agent from"
    command -v git >/dev/null 2>&1 || fail "git is not installed"
    fetched="$home/.hermes-agent-source.$$"
    rm -rf "$fetched"
    if [ -n "${HERMES_AGENT_REF:-}" ]; then
        git clone --depth 1 --branch "$HERMES_AGENT_REF" -- "$repo" "$fetched" || fail "git clone failed"
    else
        git clone --depth 1 -- "$repo" "$fetched" || fail "git clone failed"
    fi
    mkdir -p "$agent" && cp -R "$fetched/." "$agent/" && rm -rf "$fetched" ||
        fail "cannot move the source into $agent"
fi

step venv "Creating the Python environment"
python="$venv/bin/python3"
if [ ! -x "$python" ]; then
    if [ -n "$uv" ]; then
        "$uv" venv --python 3.12 "$venv" || "$uv" venv "$venv" || fail "uv venv failed"
    else
        command -v python3 >/dev/null 2>&1 || fail "python3 is not installed"
        python3 -m venv "$venv" || fail "python3 -m venv failed"
    fi
fi
[ -x "$python" ] || python="$venv/bin/python"
[ -x "$python" ] || fail "the virtual environment has no python"

step install "Installing Hermes Agent"
if [ -n "$uv" ]; then
    "$uv" pip install --python "$python" -e "$agent" || fail "installing Hermes Agent failed"
else
    "$python" -m pip install -e "$agent" || fail "installing Hermes Agent failed"
fi

step config "Writing the starting configuration"
if [ ! -f "$home/config.yaml" ]; then
    printf '# Hermes Agent configuration, created by the Quorvinelda installer.\n' \
        >"$home/config.yaml" || fail "cannot write config.yaml"
fi

step verify "Checking the Hermes install"
"$python" -c "import hermes_cli" || fail "Hermes Agent does not import"

printf '\nHermes Agent is installed in %s\n' "$home"
write_status false true done "Hermes is installed" null true
finish 0
