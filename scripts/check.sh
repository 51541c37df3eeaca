#!/usr/bin/env bash
# Builds and runs every test suite. Exits non-zero on the first failure and
# ends with one line totalling the tests of every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() { "$@" 2>&1 | tee -a "$log"; }

run cmake --workflow --preset dev
# MD2.dll and mdsum.exe cross-built and tested under wine (compared with the dev build's mdsum).
run cmake --workflow --preset win32
# libFuzzer regressions over the seed corpora (about 15 s per target).
run cmake --workflow --preset fuzz
# The suite (all but the long tests) under ThreadSanitizer.
run cmake --workflow --preset tsan
# valgrind memcheck over mdsum loading the plug-in.
run cmake --workflow --preset memcheck
# The packages: lintian, layout, hardening, the ZIP and the DLL's resource,
# the install-use-purge cycle (as root) and two builds compared byte for byte.
run scripts/check-packages.sh
# The benchmarks must build, agree with Nettle and OpenSSL, and run (a smoke
# run of a few seconds; the full run is `python3 bench/run.py`).
run cmake --workflow --preset bench
run python3 bench/run.py --quick --no-build

# CTest's summaries: "100% tests passed, 0 tests failed out of 38".
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "check: %d passed, %d failed\n", total - failed, failed }' "$log"
