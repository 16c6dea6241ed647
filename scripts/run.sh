#!/usr/bin/env bash
# Sets up, builds and starts the manager on the demo enclosure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [[ -x build/app/hvraidmgr ]]; then
  HVRAID_SIMULATION="${HVRAID_SIMULATION:-$PWD/examples/demo.json}" exec build/app/hvraidmgr "$@"
fi
echo "The main window is not built yet: the build above made the library, its tests and the benchmarks."
