#!/usr/bin/env bash
# Configures a Release host build with the benchmarks (preset "bench", in
# build/bench), builds them and runs them. Arguments go to the benchmark
# program, e.g.:
#
#   scripts/bench.sh                                    every benchmark once
#   scripts/bench.sh --benchmark_repetitions=3          medians of three runs
#   scripts/bench.sh --benchmark_filter=Pipelining      only the pipelining table
#   scripts/bench.sh --benchmark_filter=Conversion      only the converters and their peers
#   scripts/bench.sh --benchmark_filter=BindTextureExternal   only the image binding and its peers
#
# The figures are CPU times, frame rates and conversion rates: run it on an
# otherwise idle machine, or the load of other processes shows in them. Then
# it prints the converters' instructions per pixel on 32-bit ARM
# (scripts/icount.sh) and the NEON loop's estimated cycles per pixel on ARM
# core models (scripts/mca.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset bench
cmake --build --preset bench --parallel "$(nproc)" --target eglsub_bench
build/bench/bench/eglsub_bench "$@"
scripts/icount.sh
scripts/mca.sh
