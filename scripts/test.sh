#!/usr/bin/env bash
# Builds and runs every test: the host back end under AddressSanitizer and
# UndefinedBehaviorSanitizer, then, where nvcc exists, the build with the cuda back end (its
# device tests skip without a GPU; the rest run on the host back end through nvcc-compiled code).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs="$(nproc)"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

source scripts/find_nvcc.sh
if [ -n "$NVCC" ]; then
  cmake -S . -B build/cuda -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_ENABLE_CUDA=ON \
    -DCMAKE_CUDA_COMPILER="$NVCC"
  cmake --build build/cuda -j "$jobs"
  ctest --test-dir build/cuda -j "$jobs" --output-on-failure
else
  echo "nvcc not found: the cuda back end was not compiled"
fi
