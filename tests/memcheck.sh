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

status=0
valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --track-fds=yes --error-exitcode=99 --log-file="$work/log" \
    "$mdsum" --plugin "$plugin" "${files[@]}" >"$work/out" 2>"$work/err" </dev/null || status=$?
cat "$work/log"

fail() { echo "memcheck: $*" >&2; exit 1; }
[ "$status" -ne 99 ] || fail "valgrind reported errors"
[ "$status" -eq 1 ] || fail "mdsum exited with $status, expected 1 (some files cannot be digested)"
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "expected 3 digests, got: $(cat "$work/out")"
[ "$(wc -l <"$work/err")" -eq 6 ] || fail "expected 6 failures, got: $(cat "$work/err")"
grep -q 'ERROR SUMMARY: 0 errors' "$work/log" || fail "errors in the log"
grep -q 'All heap blocks were freed -- no leaks are possible' "$work/log" || fail "heap blocks not freed at exit"
# Descriptors that mdsum inherited (from ctest, the shell) are listed as such;
# any other one was opened by the process and never closed.
opened=$(grep -c 'Open file descriptor' "$work/log" || true)
inherited=$(grep -c '<inherited from parent>' "$work/log" || true)
[ "$opened" -eq "$inherited" ] || fail "a file descriptor was left open"
# abc's MD2 digest (RFC 1319): the plug-in under valgrind computes what it should.
grep -q "^da853b0d3f88d99b30283a69e6ded6bb  $work/abc\$" "$work/out" || fail "wrong digest for abc"

# The service's MD2 path reads several files at once, serially and with
# threads: the same checks over regular files and files that fail.
head -c 300000 /dev/urandom >"$work/large"
lanes=("$work/random" "$work/missing" "$work/block" "$work/abc" "$work" "$work/empty" "$work/loop" "$work/large")
for jobs in 1 2; do
    status=0
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
        --track-fds=yes --error-exitcode=99 --log-file="$work/log" \
        "$mdsum" -a md2 -j "$jobs" "${lanes[@]}" >"$work/out" 2>"$work/err" </dev/null || status=$?
    cat "$work/log"
    [ "$status" -ne 99 ] || fail "valgrind reported errors (-a md2 -j $jobs)"
    [ "$status" -eq 1 ] || fail "mdsum -a md2 -j $jobs exited with $status, expected 1"
    [ "$(wc -l <"$work/out")" -eq 5 ] || fail "expected 5 digests, got: $(cat "$work/out")"
    [ "$(wc -l <"$work/err")" -eq 3 ] || fail "expected 3 failures, got: $(cat "$work/err")"
    grep -q 'ERROR SUMMARY: 0 errors' "$work/log" || fail "errors in the log (-a md2 -j $jobs)"
    grep -q 'All heap blocks were freed -- no leaks are possible' "$work/log" || fail "heap blocks not freed (-j $jobs)"
    opened=$(grep -c 'Open file descriptor' "$work/log" || true)
    inherited=$(grep -c '<inherited from parent>' "$work/log" || true)
    [ "$opened" -eq "$inherited" ] || fail "a file descriptor was left open (-a md2 -j $jobs)"
    grep -q "^da853b0d3f88d99b30283a69e6ded6bb  $work/abc\$" "$work/out" || fail "wrong digest for abc (-j $jobs)"
done
echo "memcheck: 0 errors, all heap blocks freed, no descriptor left open"
