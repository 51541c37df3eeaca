#!/usr/bin/env bash
# Builds and runs every test suite. Exits non-zero on the first failure and
# ends with one line totalling the tests of every suite.
set -euo pipefail
cd "$(dirname "$0")/.."

log=$(mktemp)
trap 'rm -f "$log"' EXIT
run() { "$@" 2>&1 | tee -a "$log"; }
# has ARCHIVE ENTRY...: fails unless the archive lists every entry.
has() {
    local archive=$1 listing entry
    shift
    listing=$(cmake -E tar tf "$archive")
    for entry in "$@"; do
        grep -qxF "$entry" <<<"$listing" || { echo "check: $archive lacks $entry" >&2; return 1; }
    done
}

run cmake --workflow --preset dev
# MD2.dll cross-built and tested under wine (compares with the dev build's mdsum).
run cmake --workflow --preset win32
# libFuzzer regressions over the seed corpora (about 15 s per target).
run cmake --workflow --preset fuzz
# The suite (all but the long tests) under ThreadSanitizer.
run cmake --workflow --preset tsan
# valgrind memcheck over mdsum loading the plug-in.
run cmake --workflow --preset memcheck
# The packages: the TGZ and DEB (one install, two formats) and the ZIP. Their
# builds are release builds, whose warnings are not errors; bench and win32
# above compile the same sources optimised with -Werror.
run cmake --workflow --preset package
run cmake --workflow --preset package-win32
version=$(sed -n 's/^project(velkin_md2 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
tgz=velkin_md2-$version-Linux
has build/release/packages/$tgz.tar.gz $tgz/bin/mdsum $tgz/lib/MD2.so $tgz/share/man/man1/mdsum.1 \
    $tgz/include/velkin_md2/service/CryptoAPI.h $tgz/lib/libcryptoapi.a $tgz/lib/libmd_engines.a \
    $tgz/lib/cmake/CryptoAPI/CryptoAPIConfig.cmake $tgz/lib/pkgconfig/cryptoapi.pc $tgz/share/doc/velkin_md2/LICENSE
zip=MD2-$version-win32
has build/package-win32/packages/$zip.zip $zip/MD2.dll $zip/README.txt $zip/LICENSE
# The benchmarks must build, agree with Nettle and OpenSSL, and run (a smoke
# run of a few seconds; the full run is `python3 bench/run.py`).
run cmake --workflow --preset bench
run python3 bench/run.py --quick --no-build

# CTest's summaries: "100% tests passed, 0 tests failed out of 38".
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "check: %d passed, %d failed\n", total - failed, failed }' "$log"
