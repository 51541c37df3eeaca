#!/usr/bin/env bash
# mdsum short of memory never dies by a signal: with each allocation in turn
# failing (once, and from then on) through a preloaded operator new, and
# under ulimit -v at many limits, with one algorithm and with several from
# one read (through the lanes and file by file), every run exits 0 or 1, writes only lines
# of the full run's output, in its order, and a run that exits 0 wrote all
# of them. Unsanitized builds only (sanitizers own operator new and the
# address space).
#   oom.sh MDSUM SHIM
set -uo pipefail
mdsum=$(realpath "$1")
shim=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

for i in $(seq 1 40); do head -c $((i * 397)) /dev/urandom >"f$i"; done
files=(f*)
"$mdsum" -a md5 "${files[@]}" >md5.list

fail() { echo "oom: $*" >&2; exit 1; }

# A run's output holds only lines of the reference, in order.
in_order() {
    awk 'NR == FNR { ref[++n] = $0; next } { while (i < n && ref[++i] != $0) {} if (ref[i] != $0) bad = 1 }
         END { exit bad }' "$1" "$2"
}

# judge LABEL STATUS REFERENCE
judge() {
    local label=$1 status=$2 ref=$3
    [ "$status" -le 1 ] || fail "$label: exit status $status: $(head -c 300 err)"
    in_order "$ref" out || fail "$label: lines not of the full run, or out of order"
    if [ "$status" -eq 0 ]; then cmp -s "$ref" out || fail "$label: exit 0 without every line"; fi
    if grep -q 'terminate called\|std::bad_alloc' err; then fail "$label: $(head -c 300 err)"; fi
}

runs=0
for args in "-a md5 -j 1" "-a md5 -j 4" "-a md2 -j 4" "-a md5 -j 2 -c md5.list" "-a md2,md4,md5 -j 1" "-a md2,md5 -j 4" \
    "-a md4,md5 -j 1"; do
    # shellcheck disable=SC2086
    "$mdsum" $args "${files[@]}" >ref 2>/dev/null
    if [[ $args == *-c* ]]; then set -- ; else set -- "${files[@]}"; fi
    for onward in "" 1; do
        for n in $(seq 1 2000); do
            # shellcheck disable=SC2086
            MDSUM_FAIL_NEW_ONWARD=$onward MDSUM_FAIL_NEW_AT=$n LD_PRELOAD=$shim "$mdsum" $args "$@" >out 2>err
            status=$?
            runs=$((runs + 1))
            judge "$args, allocation $n${onward:+ onward}" $status ref
            # Past the run's last allocation: nothing failed.
            if [ $status -eq 0 ] && [ ! -s err ]; then break; fi
        done
        [ "$n" -lt 2000 ] || fail "$args: more than 2000 allocations, or never a clean run"
    done
done

# The address space limited: 3000 small files over 4 jobs.
mkdir many
for i in $(seq 1 3000); do printf '%s' "$i" >"many/$i"; done
for args in "-a md2 -j 4" "-a md5 -j 4" "-a md2,md5 -j 4"; do
    # shellcheck disable=SC2086
    (cd many && "$mdsum" $args -- *) >ref 2>/dev/null
    for kib in 20000 40000 60000 80000 100000 150000 200000 300000 400000; do
        # shellcheck disable=SC2086
        (ulimit -v $kib; cd many && exec "$mdsum" $args -- *) >out 2>err
        judge "$args, ulimit -v $kib" $? ref
        runs=$((runs + 1))
    done
done
echo "oom: $runs runs, none killed by a signal"
