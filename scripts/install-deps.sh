#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Idempotent;
# run as root (or through sudo).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev nettle-dev)

# Benchmarks: Google Benchmark, OpenSSL as a peer, the runner and GNU time.
packages+=(libbenchmark-dev libssl-dev python3 time)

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
