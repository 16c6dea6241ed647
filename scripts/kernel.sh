#!/usr/bin/env bash
# Boots Debian's kernel in QEMU once per layout and runs the Linux backend
# there (tests/kernel/run.sh); needs the build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --build build -j "$(nproc)" --target kernel_probe usbip_bridge hvraid-passthrough kernel_normalise
start=$(date +%s)
tests/kernel/run.sh build/tests/kernel/kernel_probe build/tests/kernel/usbip_bridge build/app/hvraid-passthrough \
  build/tests/kernel/kernel_normalise build/kernel-test
echo "kernel test: $(($(date +%s) - start)) s in all"
