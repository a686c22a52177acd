#!/usr/bin/env bash
# Sets up, builds both variants and runs every test in each.
set -euo pipefail
cd "$(dirname "$0")"
# The CPU (user, sys, children included) and wall seconds of each part, for tools/ci-time.
TIMEFORMAT='%3U %3S %3R'
mkdir -p build
{ time tools/setup.sh 2>&3; } 3>&2 2>build/ci-time-setup.txt
# NX_JOBS: how many steps and tests run at once (all cores by default).
jobs=${NX_JOBS:-$(nproc)}
# ccache takes a step's inputs from the compiler's own dependency list instead of running the
# preprocessor once more: on an empty cache that second pass cost about 5 % of each compile.
export CCACHE_DEPEND=${CCACHE_DEPEND:-true}
# A CI run (CI=true) starts with an empty cache, so the cache only costs: hashing every header a
# step read, then compressing and storing each object (a sanitizer batch of the SQL library is
# 33 MB), 0.8 % of a large compile. NX_CCACHE=on keeps it for a CI that keeps its cache.
if [ "${CI:-}" = true ] && [ "${NX_CCACHE:-}" != on ]; then
  export CCACHE_DISABLE=1
fi
# Each step records its own CPU for tools/ci-time: on a busy machine a step's duration is not.
export NX_STEP_CPU=${NX_STEP_CPU:-ON}
for variant in release sanitize; do
  tools/build.sh "$variant"
  dir=build; [ "$variant" = sanitize ] && dir=build-asan
  echo "== tests: $variant"
  # The log keeps the end of each test's output, where gtest counts its cases, for tools/ci-time.
  # allocator_release_to_os_interval_ms=-1: the sanitizer's allocator keeps the pages of freed
  # small blocks instead of handing them back to the kernel every few seconds (madvise, a TLB
  # flush on every core, then page faults to take them again): the same checks at a fifth less
  # CPU in the program's tests (a test_app shard 56 -> 44 CPU-s), the cost a larger footprint.
  # malloc_context_size=10: every malloc and free records the stack that made it, 30 frames
  # deep by default. Only the report of a freed, doubly freed or leaked block prints it (where
  # the block was taken and given back), now 10 frames deep; what is checked and the bad
  # access's own stack are unchanged. The SQL shards took 4-5 % less CPU.
  # handle_sigill=1: an undefined-behaviour check in test code traps (tests/CMakeLists.txt);
  # the address checker then prints the trap's stack with file and line.
  { time ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_release_to_os_interval_ms=-1:malloc_context_size=10:handle_sigill=1 \
      UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" \
        --test-output-size-passed 4096 --test-output-truncation tail 2>&3; } 3>&2 2>"$dir/ci-time-tests.txt"
done
echo "== cost"
tools/ci-time
