#!/usr/bin/env bash
# Checks that every include of ours points to the same layer or a lower one:
#   core < platform < commands < documents < runtime, cloud < app
# A runtime subsystem includes another subsystem only through its public header
# (runtime/<name>/<name>.h). Prints each offending line and exits 1 when there is one.
set -uo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)/src}
cd "$src" || exit 2

rank() {
    case $1 in
        core) echo 0 ;; platform) echo 1 ;; commands) echo 2 ;; documents) echo 3 ;;
        runtime | cloud) echo 4 ;; app) echo 5 ;; *) echo -1 ;;
    esac
}

bad=0
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    rest=${rest#*:}
    target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"$rest")
    [[ -n $target ]] || continue
    from=${file%%/*}
    to=${target%%/*}
    [[ $from == main.cpp || $from == app ]] && continue
    rf=$(rank "$from")
    rt=$(rank "$to")
    why=
    if ((rt < 0)); then
        why="not a layer of src/"
    elif ((rt > rf)); then
        why="$to is above $from"
    elif [[ $from != "$to" && $rt -eq $rf ]]; then
        why="$from and $to are sibling layers"
    elif [[ $from == runtime && $to == runtime ]]; then
        fsub=$(cut -d/ -f2 <<<"$file")
        tsub=$(cut -d/ -f2 <<<"$target")
        if [[ $fsub != "$tsub" && $target != "runtime/$tsub/$tsub.h" ]]; then
            why="another subsystem's internals (include runtime/$tsub/$tsub.h)"
        fi
    fi
    if [[ -n $why ]]; then
        echo "layer check: src/$file includes \"$target\": $why"
        bad=1
    fi
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' .  | sed 's|^\./||')
exit $bad
