#!/usr/bin/env bash
# Builds and runs every test suite. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset dev

# The benchmarks must build, agree with Nettle and OpenSSL, and run (a smoke
# run of a few seconds; the full run is `python3 bench/run.py`).
cmake --workflow --preset bench
python3 bench/run.py --quick --no-build
