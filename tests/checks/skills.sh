#!/usr/bin/env bash
# Skills, cards, shortcuts, persona and memory through qv_invoke in a private home: the listing's
# sections, order, hidden copies and titles; reading a skill; a deletion with its card; the card
# and shortcut rules; SOUL.md behind the confirmation; the memory fallback; the metrics.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${QV_INVOKE:?QV_INVOKE must name the qv_invoke program}"
# shellcheck source=../tools/check_lib.sh
source "$here/../tools/check_lib.sh"

T=$(mktemp -d "${TMPDIR:-/tmp}/qv-skills.XXXXXX")
trap 'rm -rf "$T"' EXIT
export HOME=$T/home APPDATA=$T/roaming XDG_CONFIG_HOME=$T/config LOCALAPPDATA=$T/local
export XDG_DATA_HOME=$T/data
unset QUORVINELDA_SOURCE_DIR || true
H=$LOCALAPPDATA/hermes
DATA=$APPDATA/com.quorvinelda.desktop
inv() { "$QV_INVOKE" "$@" 2>/dev/null; }
skill() { mkdir -p "$1" && printf '%s' "$2" >"$1/SKILL.md"; }
# "id section title" per item of a listing. The agent's copies of runtime and bundled skills
# are left out of it.
items() { python3 -c 'import json,sys
for i in json.load(sys.stdin)["items"]: print(i["id"], i["section"], i["title"])'; }

skill "$H/skills/creative/zz" $'---\nname: Alpha\n---\n'
skill "$H/skills/Creative/aa" $'---\nname: "beta"\n---\n'
skill "$H/skills/Creative/MyTool" 'agent copy'
skill "$H/skills/my-tools/Plan" 'copy of a runtime skill'
skill "$H/skills/Apple/FindMy" 'copy of a bundled skill'
skill "$H/hermes-agent/skills/software-development/plan" $'\xef\xbb\xbf---\r\nname: Plan\r\n---\r\n'
skill "$H/hermes-agent/skills/browser-use" 'runtime'
skill "$H/hermes-agent/skills/Creative/MyTool" 'runtime copy'

check "listing" "browser-use hermes browser-use
creative/zz user Alpha
Creative/aa user beta
Creative/MyTool hermes MyTool
software-development/plan hermes Plan" "$(inv list_all_skills | items)"
check "listing folder" '"Hermes"' "$(inv list_all_skills | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["folder"]))')"
check "user skills of an agent without folder" '{"items":[],"ok":true}' "$(inv list_user_skills '{"agentId":"../x"}')"
check "read prefers the agent's copy" '{"body":"agent copy","id":"Creative/MyTool","name":"mytool","ok":true}' \
  "$(inv read_skill_markdown '{"skillId":" Creative\\MyTool "}')"
check "read refuses ../x" '{"error":"invalid skill id","ok":false}' "$(inv read_skill_markdown '{"skillId":"../x"}')"

# Cards and shortcuts, then the deletion that removes the card with the folder.
check "card stored" '{"content":"測試用","id":"creative/zz","locale":"zh-TW","ok":true,"title":"阿爾法"}' \
  "$(inv persist_skill_card '{"skillId":"creative\\zz","title":" 阿爾法 ","content":"測試用"}')"
check "card kept" '{"content":"測試用","id":"creative/zz","ok":true,"skipped":true,"title":"阿爾法"}' \
  "$(inv persist_skill_card '{"skillId":"creative/zz","title":"新","content":"新"}')"
check "card replaced" '"新"' "$(inv persist_skill_card '{"skillId":"creative/zz","title":"新","content":"新","replace":true}' | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)["title"], ensure_ascii=False))')"
check "english card in Chinese" '{"error":"invalid locale card","ok":false}' \
  "$(inv persist_skill_card '{"skillId":"creative/zz","title":"中文","content":"","locale":"en"}')"
check "bundled card" '{"id":"Apple/FindMy","ok":true,"skipped":true,"via":"bundled"}' \
  "$(inv persist_skill_card '{"skillId":"Apple/FindMy","title":"","content":""}')"
check "shortcut" '{"id":"creative/zz","ok":true,"shortcut":"/ZZ"}' "$(inv persist_skill_shortcut '{"skillId":"creative/zz","shortcut":" /Z Z "}')"
check "shortcut in use" '{"conflict_id":"creative/zz","error":"shortcut in use","ok":false}' \
  "$(inv persist_skill_shortcut '{"skillId":"Creative/aa","shortcut":"/zz"}')"
check "shortcut length" '{"error":"shortcut must be 2–24 characters","ok":false}' \
  "$(inv persist_skill_shortcut '{"skillId":"Creative/aa","shortcut":"x"}')"
check "bundled skill kept" '{"error":"bundled skills cannot be deleted","ok":false}' \
  "$(inv delete_user_skill '{"skillId":"my-tools/Plan"}')"
check "skill folder itself" '{"error":"invalid skill id","ok":false}' "$(inv delete_user_skill '{"skillId":"./."}')"
check "deleted" '{"ok":true}' "$(inv delete_user_skill '{"skillId":"creative/zz"}')"
check "folder gone" "no" "$([[ -e $H/skills/creative/zz ]] && echo yes || echo no)"
check "document after deletion" $'{\n  "skills": {},\n  "version": 1\n}' "$(cat "$DATA/skill_display.json")"
check "display loaded" '{"skills":{},"version":1}' "$(inv load_skill_display)"

# SOUL.md: read as stored, replaced only after Yes.
printf '\xef\xbb\xbfpersona' >"$H/SOUL.md"
check "soul with its mark" '"\ufeffpersona"' "$(inv read_soul_file | python3 -c 'import json,sys; print(json.dumps(json.load(sys.stdin)))')"
check "soul declined" '{"error":"cancelled","ok":false}' "$(inv --confirm no write_soul_file '{"text":"new"}')"
check "soul unchanged" $'\xef\xbb\xbfpersona' "$(cat "$H/SOUL.md")"
check "soul written" "{\"ok\":true,\"path\":\"$H/SOUL.md\"}" "$(inv --confirm yes write_soul_file '{"text":"new"}')"
check "soul content" "new" "$(cat "$H/SOUL.md")"

# Memory of a profile: its own file, else the home's, else MEMORY.md.
mkdir -p "$H/profiles/alice/memories" "$DATA" "$H/memories"
printf '{"agent": {"folder": "alice", "name": "Alice"}}' >"$DATA/settings.json"
printf '  \n' >"$H/memories/MEMORY.md"
printf 'flat memory' >"$H/profiles/alice/MEMORY.md"
check "memory fallback" '"flat memory"' "$(inv read_memory_file)"
printf 'own memory' >"$H/profiles/alice/memories/MEMORY.md"
check "memory" '"own memory"' "$(inv read_memory_file)"
skill "$H/profiles/alice/skills/long" "$(head -c 12001 /dev/zero | tr '\0' a)"
check "metrics" "Alice own memory 12000 5 75" "$(inv profile_metrics | python3 -c 'import json,sys
m = json.load(sys.stdin)
print(m["display_name"], m["memory"], len(m["skills"][0]["text"]), m["formula_version"], m["quality_pass"])')"

echo "skills: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
