#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent.
#   install-deps.sh          everything scripts/check.sh needs
#   install-deps.sh build    only what `cmake --workflow --preset release` needs
# apt-get runs through sudo when the script is not run as root and something
# is missing.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

case "${1:-all}" in
    all | build) set_name=${1:-all} ;;
    *) echo "usage: $0 [build]" >&2; exit 2 ;;
esac

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# need_root MESSAGE: stops with MESSAGE when the next step needs root and
# there is no sudo to get it.
need_root() {
    if [ ${#as_root[@]} -gt 0 ] && ! command -v sudo >/dev/null; then
        echo "$0: $1" >&2
        exit 1
    fi
}

# Installs those of the named packages that are missing; extra apt-get flags first.
install_missing() {
    local flags=() missing=() p
    while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do flags+=("$1"); shift; done
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        need_root "missing ${missing[*]}; run as root to install them"
        "${as_root[@]}" apt-get update -qq
        "${as_root[@]}" apt-get install -y -qq "${flags[@]}" "${missing[@]}"
    fi
}

# The release build: CMake, Ninja and the compiler.
install_missing --no-install-recommends cmake ninja-build g++
[ "$set_name" = build ] && exit 0

# Tests: GoogleTest, and Nettle as the digest oracle; groff renders mdsum's
# manual page to catch markup warnings; bash-completion runs its completion.
# Fuzzing (clang with libFuzzer) and valgrind memcheck.
# Benchmarks: Google Benchmark, OpenSSL as a peer, the runner and GNU time.
# The DEB packages: dpkg-shlibdeps and file work out their dependencies;
# lintian checks them. The ZIP: strip-nondeterminism normalises it, wrestool
# (icoutils) reads the DLL's resources back. git lists the tree's files for
# the two builds that must give the same bytes.
install_missing --no-install-recommends \
    pkg-config libgtest-dev nettle-dev groff-base bash-completion \
    clang-14 libclang-rt-14-dev valgrind \
    libbenchmark-dev libssl-dev python3 time \
    dpkg-dev file lintian strip-nondeterminism icoutils git

# The Windows build and its tests: the mingw-w64 i686 cross compiler, 32-bit
# wine to run the test programs (with wine's recommended libraries, as tested)
# and nettle-hash to compare digests.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    need_root "32-bit wine needs the i386 architecture; run as root to add it (dpkg --add-architecture i386)"
    "${as_root[@]}" dpkg --add-architecture i386
fi
install_missing g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nettle-bin
install_missing --no-install-recommends strace  # mdsum tests inject read errors through it
