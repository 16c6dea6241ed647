#!/usr/bin/env bash
# Sets up, builds and runs every test: the suite (with the short soak), the
# thread tests under ThreadSanitizer, the kernel test, the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a bounded run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs"
bash scripts/tsan.sh
bash scripts/kernel.sh
bash scripts/asan.sh
bash scripts/fuzz.sh
