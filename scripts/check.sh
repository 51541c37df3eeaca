#!/usr/bin/env bash
# Builds and runs every test suite, stage by stage. A stage that fails does
# not stop the later ones. The last line totals the tests of every suite and
# names the stages that failed and what was skipped; the exit status is
# non-zero when any stage failed.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=()
# stage NAME COMMAND...: runs one stage, its output also into the log.
stage() {
    local name=$1
    shift
    if ! "$@" 2>&1 | tee -a "$log"; then
        failed+=("$name")
        echo "check: stage $name failed" >&2
    fi
}

stage dev cmake --workflow --preset dev
# MD2.dll and mdsum.exe cross-built and tested under wine (compared with the dev build's mdsum).
stage win32 cmake --workflow --preset win32
# libFuzzer regressions over the seed corpora (about 15 s per target).
stage fuzz cmake --workflow --preset fuzz
# The suite (all but the long tests) under ThreadSanitizer.
stage tsan cmake --workflow --preset tsan
# valgrind memcheck over mdsum loading the plug-in.
stage memcheck cmake --workflow --preset memcheck
# The packages: lintian, layout, hardening, the ZIP and the DLL's resource,
# the install-use-purge cycle (as root) and two builds compared byte for byte.
stage packages scripts/check-packages.sh
# The benchmarks must build, agree with Nettle and OpenSSL, and run (a smoke
# run of a few seconds; the full run is `python3 bench/run.py`).
bench() { cmake --workflow --preset bench && python3 bench/run.py --quick --no-build; }
stage bench bench

# CTest's summaries ("95% tests passed, 2 tests failed out of 38") count a
# skipped test as passed; its list of tests that did not run names them
# ("  12 - win32.x (Skipped)"). check-packages.sh names what it skipped as
# "check-packages: skipped: WHAT (WHY): ...".
line=$(awk '
    /tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
    /^[ \t]+[0-9]+ - .* \(Skipped\)$/ { tests++; names = names (tests > 1 ? ", " : "") $3 }
    /^check-packages: skipped: / { sub(/^check-packages: skipped: /, ""); sub(/\).*/, ")"); other = other ", " $0 }
    END {
        printf "check: %d passed, %d failed", total - failed - tests, failed
        skipped = tests ? sprintf("%d %s (%s)", tests, tests == 1 ? "test" : "tests", names) : ""
        skipped = skipped (skipped && other ? other : substr(other, 3))
        if (skipped) printf "; skipped: %s", skipped
    }' "$log")
if [ ${#failed[@]} -gt 0 ]; then
    echo "$line; failed stages: ${failed[*]}"
    exit 1
fi
echo "$line"
