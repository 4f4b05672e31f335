#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ and runs it: any memory error, leak or undefined behaviour fails its test.
# Lean for CI's time: -O1 with line tables only, no benchmarks. clang when it is there
# (faster to build), g++ otherwise. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${SANITIZE_BUILD_DIR:-build-asan}"
if command -v clang++ >/dev/null; then
  cc=clang cxx=clang++ debug=-gline-tables-only
else
  cc=gcc cxx=g++ debug=-g1
fi
CC=$cc CXX=$cxx cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 $debug" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $debug" \
  -DTAMVID_SANITIZE=ON -DTAMVID_BUILD_TESTS=ON -DTAMVID_BUILD_BENCH=OFF -DTAMVID_BUILD_FUZZ=OFF >/dev/null
cmake --build "$build"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}"
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"$(nproc)" "$@"
