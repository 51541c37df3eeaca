#!/usr/bin/env bash
# valgrind memcheck over mdsum loading the plug-in, on files that digest and
# files that fail: passes only with zero errors, every heap block freed and no
# file descriptor left open.
#   memcheck.sh MDSUM PLUGIN
set -euo pipefail
mdsum=$1
plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head -c 5000 /dev/urandom >"$work/random"
head -c 4096 /dev/urandom >"$work/block"
printf 'abc' >"$work/abc"
: >"$work/empty"
mkfifo "$work/fifo"
ln -s "$work/loop" "$work/loop"
files=("$work/random" "$work/block" "$work/abc" "$work/empty" "$work/missing" "$work" "$work/fifo" "$work/loop" /dev/zero)

fail() { echo "memcheck: $*" >&2; exit 1; }

# memcheck DIGESTS FAILURES LABEL MDSUM-ARGS...: runs mdsum under valgrind,
# which must exit 1 (some files cannot be digested) with that many digests and
# failures, no error, every heap block freed, no descriptor left open, and
# abc's MD2 digest (RFC 1319) among its lines, untagged or tagged.
memcheck() {
    local digests=$1 failures=$2 label=$3 status=0
    shift 3
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --track-fds=yes --error-exitcode=99 --log-file="$work/log" \
        "$mdsum" "$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
    cat "$work/log"
    [ "$status" -ne 99 ] || fail "valgrind reported errors ($label)"
    [ "$status" -eq 1 ] || fail "mdsum exited with $status, expected 1 ($label)"
    [ "$(wc -l <"$work/out")" -eq "$digests" ] || fail "expected $digests digests ($label), got: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq "$failures" ] || fail "expected $failures failures ($label), got: $(cat "$work/err")"
    grep -q 'ERROR SUMMARY: 0 errors' "$work/log" || fail "errors in the log ($label)"
    grep -q 'All heap blocks were freed -- no leaks are possible' "$work/log" || fail "heap blocks not freed ($label)"
    # Descriptors that mdsum inherited (from ctest, the shell) are listed as
    # such; any other one was opened by the process and never closed.
    local opened inherited
    opened=$(grep -c 'Open file descriptor' "$work/log" || true)
    inherited=$(grep -c '<inherited from parent>' "$work/log" || true)
    [ "$opened" -eq "$inherited" ] || fail "a file descriptor was left open ($label)"
    grep -qxF -e "da853b0d3f88d99b30283a69e6ded6bb  $work/abc" -e "MD2 ($work/abc) = da853b0d3f88d99b30283a69e6ded6bb" \
        "$work/out" || fail "wrong digest for abc ($label)"
}

memcheck 3 6 plug-in --plugin "$plugin" "${files[@]}"

# The service's MD2 path reads several files at once, serially and with
# threads: the same checks over regular files and files that fail.
head -c 300000 /dev/urandom >"$work/large"
lanes=("$work/random" "$work/missing" "$work/block" "$work/abc" "$work" "$work/empty" "$work/loop" "$work/large")
for jobs in 1 2; do
    memcheck 5 3 "-a md2 -j $jobs" -a md2 -j "$jobs" "${lanes[@]}"
done

# A walk holds directories open and its files open relative to them, in
# workers with descriptor tables of their own, through the lanes; with
# several algorithms, all from one read. Two links that cannot be followed
# fail; the fifo is left out.
mkdir -p "$work/tree/a/b/c" "$work/tree/d"
cp "$work/random" "$work/tree/"
cp "$work/block" "$work/tree/a/"
cp "$work/large" "$work/tree/a/b/"
cp "$work/empty" "$work/tree/a/b/c/"
cp "$work/abc" "$work/tree/d/"
ln -s loop "$work/tree/a/loop"
ln -s missing "$work/tree/d/dangling"
mkfifo "$work/tree/d/fifo"
memcheck 6 3 "-r -a md2 -j 4" -r -a md2 -j 4 "$work/abc" "$work/missing" "$work/tree"
memcheck 12 3 "-r -a md2,md5 -j 2" -r -a md2,md5 -j 2 "$work/abc" "$work/missing" "$work/tree"
# Under valgrind, as without it, mdsum finds room below the descriptor limit
# for the paths above: a job's lanes open several files before closing one,
# the workers try tables of their own (they keep the shared one when the
# system refuses), and the walk opens entries relative to held directories.
traced() {
    valgrind --tool=none --trace-syscalls=yes --log-file="$work/trace" "$mdsum" "$@" >/dev/null 2>&1 || true
}
traced -a md2 -j 1 "${lanes[@]}"
awk '/sys_openat .*\(.*\/random\)/ { opened = 1 } opened && /sys_close/ { exit 1 }
     opened && /sys_openat .*\(.*\/block\)/ { lanes = 1; exit } END { exit !lanes }' "$work/trace" ||
    fail "no lanes: block was not opened while random was"
traced -r -a md2 -j 4 "$work/tree"
grep -q 'sys_unshare' "$work/trace" || fail "no worker tried a descriptor table of its own"
grep -Eq 'sys_openat \( [0-9]{1,9}, ' "$work/trace" || fail "nothing opened relative to a held directory"

echo "memcheck: 0 errors, all heap blocks freed, no descriptor left open"
