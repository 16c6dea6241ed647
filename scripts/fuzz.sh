#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for a
# bounded number of inputs, starting from its committed seeds
# (tests/fuzz/corpus/<target>/). New inputs go to build-fuzz/corpus/<target>/,
# an input that breaks a target to build-fuzz/artifacts/.
#   FUZZ_SCALE=10 bash scripts/fuzz.sh   # ten times the inputs
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build-fuzz -DHVRAID_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
cmake --build build-fuzz -j "$jobs" --target fuzz_all

# Inputs per target, about 30 s in all on one core. The targets that go
# through discovery and the emulated bridge run a few hundred inputs a
# second, the heartbeat (files written and read) under a hundred; the pure
# parsers run far more.
declare -A runs=(
  [fuzz_enclosure]=5000
  [fuzz_heartbeat]=500
  [fuzz_hub_descriptor]=500
  [fuzz_identify]=500
  [fuzz_inquiry]=500
  [fuzz_metadata_sector]=500
  [fuzz_selection_key]=100000
  [fuzz_status_replies]=400
)
scale=${FUZZ_SCALE:-1}

mkdir -p build-fuzz/artifacts
failed=0
passed=0
for target in $(printf '%s\n' "${!runs[@]}" | sort); do
  n=$((runs[$target] * scale))
  mkdir -p "build-fuzz/corpus/$target"
  log="build-fuzz/$target.log"
  start=$SECONDS
  if build-fuzz/tests/fuzz/"$target" -runs="$n" -seed=1 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$target-" \
    "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -m1 '^Done' "$log") ($((SECONDS - start)) s)"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FAILED after $((SECONDS - start)) s; the end of $log:"
    tail -40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
