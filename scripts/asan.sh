#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan and runs it there. The benchmarks are left out.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
# -O1 with line tables only: the reports keep their file and line, the
# build takes far less time than -O2 -g.
cmake -S . -B build-asan -DHVRAID_ASAN=ON -DHVRAID_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
# The testbed tests run under umockdev-wrapper, whose preload library comes
# before the ASan runtime in the link order; the build lists their tests
# that way too.
export ASAN_OPTIONS="verify_asan_link_order=0 detect_stack_use_after_return=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1 ${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp print_suppressions=0 ${LSAN_OPTIONS:-}"
cmake --build build-asan -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs"
