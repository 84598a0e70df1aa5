#!/usr/bin/env bash
# Fuzzes every target of the fuzzing build (or those named) for a while and prints, per target,
# the executions reached and the findings kept.
#
#   scripts/run_fuzz.sh BUILD SECONDS [TARGET...]
#
# Each target starts from its committed seed corpus (tests/fuzz/corpus/<name>, never written)
# and keeps the inputs it discovers in BUILD/fuzz-work/<name>, so a later run goes on from
# there. A crash, a leak, a hang (an input running over 10 s) or a broken property stops the
# target and leaves the input in BUILD/fuzz-findings/<name>/; replay it with
# `BUILD/tests/fuzz/fuzz_<name> <file>`, then add it to the seed corpus once it is mended.
# FUZZ_PARALLEL targets run side by side (default: half the processors).
set -uo pipefail
build=${1:?usage: run_fuzz.sh BUILD SECONDS [TARGET...]}
seconds=${2:?usage: run_fuzz.sh BUILD SECONDS [TARGET...]}
shift 2
list="$build/fuzz_targets.txt"
[[ -f $list ]] || { echo "no fuzz targets in $build (build it with make fuzz)" >&2; exit 2; }
parallel=${FUZZ_PARALLEL:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

wanted() {  # name [wanted names...]: every name is wanted when none is given
    local name=$1 t
    shift
    (($# == 0)) && return 0
    for t in "$@"; do [[ $t == "$name" ]] && return 0; done
    return 1
}

run_one() {  # name program seeds [the target's own options...]
    local name=$1 program=$2 seeds=$3
    shift 3
    local work="$build/fuzz-work/$name" findings="$build/fuzz-findings/$name"
    mkdir -p "$work" "$findings"
    "$program" "$work" "$seeds" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$@" >"$build/fuzz-work/$name.log" 2>&1
}

names=()
while read -r name program seeds options; do
    [[ -n $name ]] || continue
    wanted "$name" "$@" || continue
    names+=("$name")
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n; done
    echo "fuzzing $name for ${seconds}s"
    # shellcheck disable=SC2086 # the target's options, one word each
    run_one "$name" "$program" "$seeds" $options &
done <"$list"
wait

fail=0
printf '\n%-28s %14s %9s  %s\n' target executions findings log
for name in "${names[@]}"; do
    log="$build/fuzz-work/$name.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    found=$(find "$build/fuzz-findings/$name" -type f | wc -l)
    ((found > 0)) && fail=1
    printf '%-28s %14s %9s  %s\n' "$name" "${execs:-?}" "$found" "$log"
done
exit $fail
