#!/usr/bin/env bash
# Builds the thread tests with ThreadSanitizer in build-tsan and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build-tsan -DHVRAID_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-tsan -j "$jobs" --target app_test_table_threads app_test_state_monitor test_window_threads
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}" \
  ctest --test-dir build-tsan -L threads --output-on-failure --timeout 600 -j "$jobs"
