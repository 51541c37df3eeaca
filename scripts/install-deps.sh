#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent;
# run as root (or through sudo).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev nettle-dev)
# Fuzzing (clang with libFuzzer) and valgrind memcheck.
packages+=(clang-14 libclang-rt-14-dev valgrind)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
