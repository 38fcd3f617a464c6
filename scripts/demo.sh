#!/usr/bin/env bash
# The demo host: loads the library as the vendor's host EGL library does,
# drives a window surface, a recordable surface and images on the simulated
# platform, checks every frame the consumers received, and writes pictures,
# the recording, a trace, the log and a summary into an output folder.
#
#   scripts/demo.sh                     the host build, default run, into demo-out/
#   scripts/demo.sh --armhf [options]   the armhf build under qemu-arm
#   scripts/demo.sh --out DIR --frames 120 --gpu-id 200 ...   (--help lists them)
#
# Sets the machine up (scripts/setup.sh) and builds what it runs first. Exits
# with the demo's status: 0 when every frame was right and nothing leaked.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

preset=host
args=()
out=
for ((i = 1; i <= $#; ++i)); do
    arg=${!i}
    case $arg in
        --armhf) preset=armhf ;;
        --out) ((++i)); out=${!i} ;;
        --out=*) out=${arg#--out=} ;;
        *) args+=("$arg") ;;
    esac
done
out=${out:-demo-out}

scripts/setup.sh >&2
echo "demo: building the $preset preset" >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target eglsub_demo >/dev/null

program=build/$preset/demo/eglsub_demo
runner=()
[[ $preset == armhf ]] && runner=(qemu-arm -L /usr/arm-linux-gnueabihf)
mkdir -p "$out"
echo "demo: output folder $(cd "$out" && pwd)" >&2
exec "${runner[@]}" "$program" --out "$out" "${args[@]}"
