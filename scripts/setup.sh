#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine. Safe to run
# again: it installs only the packages that are missing, and does nothing
# (not even a package-list update) when all of them are present.
set -euo pipefail

packages=(
    cmake                    # configure, build and test presets
    ninja-build              # the presets' generator
    g++                      # host compiler
    clang                    # the thread-safety build and the fuzz harnesses
    libclang-rt-14-dev       # clang's runtimes: libFuzzer and the sanitizers for the fuzz harnesses
    googletest               # GoogleTest sources, built with each target's compiler
    libbenchmark-dev         # Google Benchmark, host only
    libyuv-dev               # the conversion benchmark's peer, host only (never linked into the library)
    libpng-dev               # the demo's pictures, host only (never linked into the library)
    nlohmann-json3-dev       # the demo's trace and its test, headers only (never in the library)
    g++-arm-linux-gnueabihf  # cross compiler for the armhf target
    libc6-dev-armhf-cross    # the armhf C library's headers (only a dependency of a dependency otherwise)
    qemu-user                # runs the armhf tests on this machine
    util-linux               # setarch, for the ThreadSanitizer suite
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ $status == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
    echo "setup: all ${#packages[@]} packages present"
    exit 0
fi

if ((EUID == 0)); then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: missing ${missing[*]}, and installing them needs root" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
