#!/usr/bin/env bash
# Configures, builds and tests every target: the host build, the host under
# AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer, the
# host built by clang with its thread-safety analysis, the fuzz harnesses
# (clang, libFuzzer, for a bounded time each), and the armhf cross build with
# its tests run under qemu-arm. Each is a CMake workflow preset.
#
#   scripts/test.sh              all six suites
#   scripts/test.sh host armhf   only the named presets
#
# Exits nonzero when any step of any suite fails; prints a summary at the end.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if (($# > 0)); then presets=("$@"); else presets=(host host-asan host-tsan host-clang fuzz armhf); fi

scripts/setup.sh || { echo "test: setup failed" >&2; exit 1; }

# ThreadSanitizer needs a fixed memory layout; on kernels with many bits of
# mmap randomisation it aborts with "unexpected memory mapping". Running the
# suite without address randomisation avoids that where the machine allows it.
tsan_runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_runner=(setarch "$(uname -m)" -R)
fi

declare -A outcome seconds
failed=0

run_suite() {
    local preset=$1 start=$SECONDS
    local runner=()
    [[ $preset == *tsan* ]] && runner=("${tsan_runner[@]}")
    echo "=== $preset"
    if "${runner[@]}" cmake --workflow --preset "$preset"; then
        outcome[$preset]=passed
    else
        outcome[$preset]=FAILED
    fi
    seconds[$preset]=$((SECONDS - start))
    [[ ${outcome[$preset]} == passed ]]
}

for preset in "${presets[@]}"; do
    run_suite "$preset" || failed=1
done

echo
echo "=== summary (configure + build + test)"
for preset in "${presets[@]}"; do
    printf '  %-10s %-20s %4ss\n' "$preset" "${outcome[$preset]}" "${seconds[$preset]}"
done
exit "$failed"
