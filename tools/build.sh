#!/usr/bin/env bash
# tools/build.sh <variant>: configures and builds one variant.
#   release  -> build/       (optimised, with benchmarks)
#   sanitize -> build-asan/  (ASan + UBSan, engine allocations on the system heap)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-release}" in
  release)  dir=build;      flags=(-DCMAKE_BUILD_TYPE=Release -DNX_WERROR=ON) ;;
  sanitize) dir=build-asan; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DNX_SANITIZE=ON -DNX_SYSTEM_HEAP=ON -DNX_BUILD_BENCH=OFF -DNX_WERROR=ON) ;;
  *) echo "unknown variant: $1" >&2; exit 2 ;;
esac
# NX_STEP_CPU=ON in the environment: each step records its CPU for tools/ci-time (tools/step-cpu).
cmake -S . -B "$dir" -G Ninja "${flags[@]}" ${NX_STEP_CPU:+-DNX_STEP_CPU=$NX_STEP_CPU} >/dev/null
# The build's CPU (user, sys, children included) and wall seconds, for tools/ci-time.
TIMEFORMAT='%3U %3S %3R'
# NX_JOBS: how many steps run at once (all cores by default).
{ time cmake --build "$dir" -j "${NX_JOBS:-$(nproc)}" 2>&3; } 3>&2 2>"$dir/ci-time-build.txt"
