#!/usr/bin/env bash
# Builds and runs every test suite. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset dev
# MD2.dll cross-built and tested under wine (compares with the dev build's mdsum).
cmake --workflow --preset win32
# libFuzzer regressions over the seed corpora (about 15 s per target).
cmake --workflow --preset fuzz
# The suite (all but the long tests) under ThreadSanitizer.
cmake --workflow --preset tsan
# valgrind memcheck over mdsum loading the plug-in.
cmake --workflow --preset memcheck

# The benchmarks must build, agree with Nettle and OpenSSL, and run (a smoke
# run of a few seconds; the full run is `python3 bench/run.py`).
cmake --workflow --preset bench
python3 bench/run.py --quick --no-build
