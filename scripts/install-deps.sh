#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing.
# As root it installs them with apt-get; otherwise it prints the command to run.
#   scripts/install-deps.sh [clang] [fuzz] [bench]
# "clang" adds clang and its sanitizer runtimes (the sanitizer builds of scripts/test.sh),
# "fuzz" the same for the fuzzers (fuzz/), "bench" the peers that bench/run measures
# against (pandas on Debian's python3, pigz, zarr, an independent DM reader).
set -euo pipefail

PACKAGES=(
    g++
    cmake
    ninja-build
    git
    pkg-config
    libfmt-dev
    libspdlog-dev
    nlohmann-json3-dev
    libssl-dev
    libpng-dev
    zlib1g-dev
    libboost-dev
    libboost-regex-dev
    libboost-filesystem-dev
    libboost-locale-dev
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libdeflate-dev
    libblosc-dev
    libisal-dev
    # The Python package and its tests.
    python3-dev
    pybind11-dev
    python3-numpy
    python3-pytest
    # Checks the command line's JSON against its schemas (tools/quenza/schema).
    python3-jsonschema
    python3-dask
    python3-distributed
    python3-pandas
    # Reads and writes OME-Zarr stores beside the plug-in, in the tests and benchmarks.
    python3-zarr
)
for group in "$@"; do
    case "$group" in
        clang | fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
        bench) PACKAGES+=(python3 python3-pandas pigz python3-zarr python3-hyperspy) ;;
        *) echo "install-deps.sh: unknown group '$group' (clang, fuzz, bench)" >&2; exit 2 ;;
    esac
done

missing=()
for pkg in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi
