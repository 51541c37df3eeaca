#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent;
# run as root (or through sudo).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

# Installs those of the named packages that are missing; extra apt-get flags first.
install_missing() {
    local flags=() missing=() p
    while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do flags+=("$1"); shift; done
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        apt-get update -qq
        apt-get install -y -qq "${flags[@]}" "${missing[@]}"
    fi
}

# Build and tests: the toolchain, GoogleTest, and Nettle as the digest oracle;
# groff renders mdsum's manual page to catch markup warnings.
# Fuzzing (clang with libFuzzer) and valgrind memcheck.
# Benchmarks: Google Benchmark, OpenSSL as a peer, the runner and GNU time.
install_missing --no-install-recommends \
    cmake ninja-build g++ pkg-config libgtest-dev nettle-dev groff-base \
    clang-14 libclang-rt-14-dev valgrind \
    libbenchmark-dev libssl-dev python3 time

# The Windows build and its tests: the mingw-w64 i686 cross compiler, 32-bit
# wine to run the test programs (with wine's recommended libraries, as tested)
# and nettle-hash to compare digests.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
install_missing g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nettle-bin
install_missing --no-install-recommends strace  # mdsum tests inject read errors through it
