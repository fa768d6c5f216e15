#!/usr/bin/env bash
# Builds and runs every test: the host back end under AddressSanitizer and
# UndefinedBehaviorSanitizer, the batch pipeline under ThreadSanitizer, then, where nvcc exists,
# the build with the cuda back end (its device tests skip without a GPU; the rest run on the host
# back end through nvcc-compiled code).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

# The batch pipeline's threads under ThreadSanitizer; oneTBB, not built for it, is suppressed.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
cmake --build build/tsan -j "$jobs" --target batch_tests
TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/tests/tsan_suppressions.txt" \
  build/tsan/tests/batch_tests

source scripts/find_nvcc.sh
if [ -n "$NVCC" ]; then
  cmake -S . -B build/cuda -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_ENABLE_CUDA=ON \
    -DCMAKE_CUDA_COMPILER="$NVCC"
  cmake --build build/cuda -j "$jobs"
  ctest --test-dir build/cuda -j "$jobs" --output-on-failure
else
  echo "nvcc not found: the cuda back end was not compiled"
fi
