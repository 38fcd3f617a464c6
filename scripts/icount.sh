#!/usr/bin/env bash
# Instructions per pixel of every converter form on 32-bit ARM, counted under
# qemu-arm by an instruction-counting plugin (this machine cannot time ARM
# code). Builds the armhf preset's harness and the plugin (with the host's
# gcc), runs each form COUNT times and 0 times, and divides the difference by
# the pixels converted.
#
#   scripts/icount.sh [COUNT [WIDTH HEIGHT]]        default: 10 frames of 1280 x 720
#
# The plugin's source is ../shared/tools/icount/icount.c beside the
# repository, or the file ICOUNT_PLUGIN_SOURCE names.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

count=${1:-10}
width=${2:-1280}
height=${3:-720}
plugin_source=${ICOUNT_PLUGIN_SOURCE:-../shared/tools/icount/icount.c}
sysroot=/usr/arm-linux-gnueabihf

if [[ ! -f $plugin_source ]]; then
    echo "icount: no plugin source at $plugin_source (set ICOUNT_PLUGIN_SOURCE)" >&2
    exit 1
fi

cmake --preset armhf >/dev/null
cmake --build --preset armhf --target eglsub_convert_icount >/dev/null
mkdir -p build/icount
plugin=build/icount/libicount.so
if [[ ! -f $plugin || $plugin_source -nt $plugin ]]; then
    gcc -shared -fPIC -O2 -o "$plugin" "$plugin_source"
fi
harness=build/armhf/bench/icount/eglsub_convert_icount

# Instructions of one run of the harness.
instructions() {
    local out
    out=$(mktemp)
    ICOUNT_OUT=$out qemu-arm -L "$sysroot" -plugin "./$plugin" "$harness" "$@" >/dev/null
    awk '$1 == "insns" { print $2 }' "$out"
    rm -f "$out"
}

pixels=$((count * width * height))
printf '%-20s %s\n' "form" "instructions per pixel (${width} x ${height}, ${count} frames)"
for form in $(qemu-arm -L "$sysroot" "$harness" --forms); do
    with=$(instructions "$form" "$count" "$width" "$height")
    without=$(instructions "$form" 0 "$width" "$height")
    awk -v form="$form" -v a="$with" -v b="$without" -v p="$pixels" \
        'BEGIN { printf "%-20s %.3f\n", form, (a - b) / p }'
done
