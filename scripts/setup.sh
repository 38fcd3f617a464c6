#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, and lays out
# the armhf demo's private libraries. Safe to run again: it installs only the
# packages that are missing and does nothing (not even a package-list update)
# when all of them and the armhf libraries are present.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(
    cmake                    # configure, build and test presets
    ninja-build              # the presets' generator
    g++                      # host compiler
    clang                    # the thread-safety build and the fuzz harnesses
    libclang-rt-14-dev       # clang's runtimes: libFuzzer and the sanitizers for the fuzz harnesses
    googletest               # GoogleTest sources, built with each target's compiler
    libbenchmark-dev         # Google Benchmark, host only
    libyuv-dev               # the conversion benchmark's peer, host only (never linked into the library)
    libpng-dev               # the demo's pictures (never linked into the library)
    libfreetype-dev          # the demo's labels on its pictures (never linked into the library)
    fonts-dejavu-core        # the labels' face, DejaVu Sans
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

if ((${#missing[@]} > 0)); then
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
fi

# The armhf demo's PNG and text libraries: Debian's armhf development
# packages unpacked into a private tree that only the armhf build reads
# (cmake/armhf.cmake), linked statically so that qemu-arm needs nothing more
# at run time. A multiarch install would put armhf libraries where the qemu
# runs look for the target's own and break them; apt gets its own state,
# lists, cache and sources here, so the system's dpkg architectures and
# package lists stay as they are.
armhf_packages=(libpng-dev zlib1g-dev libfreetype-dev libbrotli-dev)
armhf_root=.cache/armhf
armhf_sysroot=$armhf_root/sysroot
armhf_stamp=$armhf_sysroot/.packages
if [[ -f $armhf_stamp && $(<"$armhf_stamp") == "${armhf_packages[*]}" ]]; then
    echo "setup: all ${#packages[@]} packages present, and the armhf demo's libraries"
    exit 0
fi

echo "setup: unpacking Debian's armhf ${armhf_packages[*]} into $armhf_sysroot"
apt_root=$PWD/$armhf_root/apt
rm -rf "$apt_root" "$armhf_sysroot"
mkdir -p "$apt_root"/{lists/partial,cache/archives/partial,sources,debs} "$armhf_sysroot"
: >"$apt_root/status"
shopt -s nullglob
sources=(/etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list)
shopt -u nullglob
[[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$apt_root/sources/system.list"
((${#sources[@]} > 0)) && cp "${sources[@]}" "$apt_root/sources/"
apt_options=(
    -o "Dir::State::Lists=$apt_root/lists" -o "Dir::State::status=$apt_root/status"
    -o "Dir::Cache=$apt_root/cache" -o "Dir::Etc::SourceList=/dev/null"
    -o "Dir::Etc::SourceParts=$apt_root/sources" -o "APT::Architecture=armhf"
    -o "APT::Architectures::=armhf" -o "Debug::NoLocking=1"
)
# apt drops to its own user for downloads, which cannot write into this tree.
((EUID == 0)) && apt_options+=(-o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" -qq update
(cd "$apt_root/debs" && apt-get "${apt_options[@]}" -qq download "${armhf_packages[@]}")
for deb in "$apt_root"/debs/*.deb; do dpkg-deb -x "$deb" "$armhf_sysroot"; done
# Static libraries only: the shared ones' links point at files that are not
# here, and the build must not take them.
find "$armhf_sysroot" -name '*.so*' -delete
echo "${armhf_packages[*]}" >"$armhf_stamp"
echo "setup: the armhf demo's libraries are in $armhf_sysroot"
