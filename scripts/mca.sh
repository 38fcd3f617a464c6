#!/usr/bin/env bash
# Estimated cycles per pixel of the converter's NEON row-pair loop on ARM core
# models (llvm-mca, through ../shared/tools/mca/loop_cycles.py beside the
# repository, or the file MCA_TOOL names), for each chroma order, on the
# armhf preset's library. The cortex-a9 model stands for in-order NEON
# pipelines. Needs Debian's llvm-14 (llvm-mca-14, llvm-objdump-14); without
# it the script says so and does nothing.
#
#   scripts/mca.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

tool=${MCA_TOOL:-../shared/tools/mca/loop_cycles.py}
if [[ ! -f $tool ]]; then
    echo "mca: no loop_cycles.py at $tool (set MCA_TOOL)" >&2
    exit 1
fi
if ! command -v llvm-mca-14 >/dev/null || ! command -v llvm-objdump-14 >/dev/null; then
    echo "mca: llvm-mca-14 and llvm-objdump-14 are missing (Debian package llvm-14); no cycle estimates"
    exit 0
fi

cmake --preset armhf >/dev/null
cmake --build --preset armhf --target eglsubdriver >/dev/null
library=build/armhf/libeglsubdriver.so

# WidePasses<false> writes Cb first, WidePasses<true> Cr first, VideoPasses
# the same with the video range's matrix; a turn of each loop converts 32
# columns of two rows four times.
for loop in "WidePassesILb0 full range, Cb first" "WidePassesILb1 full range, Cr first" \
    "VideoPassesILb0 video range, Cb first" "VideoPassesILb1 video range, Cr first"; do
    read -r symbol name <<<"$loop"
    echo "row-pair loop, $name: cycles per pixel by core model"
    python3 "$tool" "$library" "$symbol" 256
done
