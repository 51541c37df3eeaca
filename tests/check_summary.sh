#!/bin/bash
# scripts/check.sh over stand-ins for its stages (cmake, python3 and
# check-packages.sh, in a scratch tree): a failing stage does not stop the
# later ones, the last line totals the tests, names the failed stages and
# what was skipped, and the status is non-zero exactly when a stage failed.
#   check_summary.sh SOURCE_DIR SCRATCH
set -u
source_dir=$1 scratch=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$scratch" && mkdir -p "$scratch/tree/scripts" "$scratch/bin" || exit 1
cp "$source_dir/scripts/check.sh" "$scratch/tree/scripts/"
# Each stand-in notes that it ran; FAIL names the stage that fails, SKIP_TEST
# a test that CTest reports as skipped.
cat >"$scratch/bin/cmake" <<'EOF'
#!/bin/bash
preset=$3
echo "$preset" >>"$RAN"
if [ "$preset" = "${FAIL:-}" ]; then
    printf '\n50%% tests passed, 1 tests failed out of 2\n\nThe following tests FAILED:\n\t  2 - %s.x (Failed)\n' "$preset"
    exit 8
fi
printf '\n100%% tests passed, 0 tests failed out of 3\n'
if [ -n "${SKIP_TEST:-}" ] && [ "$preset" = win32 ]; then
    printf '\nThe following tests did not run:\n\t  3 - %s (Skipped)\n' "$SKIP_TEST"
fi
EOF
cat >"$scratch/bin/python3" <<'EOF'
#!/bin/bash
echo bench-run >>"$RAN"
[ "${FAIL:-}" != bench-run ]
EOF
cat >"$scratch/tree/scripts/check-packages.sh" <<'EOF'
#!/bin/bash
echo packages >>"$RAN"
[ -z "${PACKAGES_SKIP:-}" ] ||
    echo "check-packages: skipped: package install cycle ($PACKAGES_SKIP): installing both DEBs was not checked; why"
[ "${FAIL:-}" != packages ]
EOF
chmod +x "$scratch/bin/cmake" "$scratch/bin/python3" "$scratch/tree/scripts/check-packages.sh"

all="dev win32 fuzz tsan memcheck packages bench bench-run"
# FAIL SKIP_TEST PACKAGES_SKIP | status | last line | stages run
cases=(
    "|||0|check: 18 passed, 0 failed|$all"
    "win32|||1|check: 16 passed, 1 failed; failed stages: win32|$all"
    "packages||not root|1|check: 18 passed, 0 failed; skipped: package install cycle (not root); failed stages: packages|$all"
    "bench|||1|check: 16 passed, 1 failed; failed stages: bench|${all% bench-run}"
    "bench-run|||1|check: 18 passed, 0 failed; failed stages: bench|$all"
    "|win32.y|velkin-md2 is installed|0|check: 17 passed, 0 failed; skipped: 1 test (win32.y), package install cycle (velkin-md2 is installed)|$all"
)
for c in "${cases[@]}"; do
    IFS='|' read -r failing skip_test packages_skip status want_line want_ran <<<"$c"
    rm -f "$scratch/ran"
    out=$(cd "$scratch" && env RAN="$scratch/ran" FAIL="$failing" SKIP_TEST="$skip_test" PACKAGES_SKIP="$packages_skip" \
          PATH="$scratch/bin:$PATH" bash tree/scripts/check.sh 2>"$scratch/err")
    got=$?
    [ "$got" = "$status" ] || fail "FAIL=$failing: status $got, not $status"
    [ "$(tail -n 1 <<<"$out")" = "$want_line" ] || fail "FAIL=$failing: last line '$(tail -n 1 <<<"$out")', not '$want_line'"
    ran=$(tr '\n' ' ' <"$scratch/ran")
    [ "$ran" = "$want_ran " ] || fail "FAIL=$failing: ran $ran"
    if [ -n "$failing" ]; then
        grep -q "stage ${failing%-run} failed" "$scratch/err" || fail "FAIL=$failing: stderr does not name the stage"
    fi
done
[ "$failures" -eq 0 ] || exit 1
rm -rf "$scratch"
echo "check.sh: ${#cases[@]} cases"
