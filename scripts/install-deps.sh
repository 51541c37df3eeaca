#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent;
# run as root (or through sudo).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev nettle-dev)
# Fuzzing (clang with libFuzzer) and valgrind memcheck.
packages+=(clang-14 libclang-rt-14-dev valgrind)

missing=()
# mdsum's tests render its manual page with groff to catch markup warnings.
packages+=(groff-base)
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows build and its tests: the mingw-w64 i686 cross compiler, 32-bit
# wine to run the test programs (with wine's recommended libraries, as tested)
# and nettle-hash to compare digests.
windows_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nettle-bin)
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
missing_windows=()
for p in "${windows_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing_windows+=("$p")
done
if [ ${#missing_windows[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing_windows[@]}"
fi
