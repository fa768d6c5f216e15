#!/usr/bin/env bash
# Builds vexa_jpeg (with the cuda back end when nvcc exists, so a GPU is used where there is one)
# and runs it on the bundled sample. Installs only what the program needs; each step prints one
# line and sends its output to a log under build/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh program
source scripts/steps.sh

cuda=OFF
source scripts/find_nvcc.sh
[ -n "$NVCC" ] && cuda=ON
step "configuring build/release" release-configure \
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF \
  -DVEXA_BUILD_BENCHMARKS=OFF -DVEXA_ENABLE_CUDA="$cuda" ${NVCC:+-DCMAKE_CUDA_COMPILER="$NVCC"}
step "building build/release/app/vexa_jpeg" release-build \
  cmake --build build/release -j "$(nproc)" --target vexa_jpeg
echo "running it"
echo

mkdir -p build/demo
vexa_jpeg=build/release/app/vexa_jpeg
"$vexa_jpeg" -help
"$vexa_jpeg" -i samples/shira_bird8.bmp -o build/demo/shira_bird8.jpg -s 420 -info
"$vexa_jpeg" -i build/demo/shira_bird8.jpg -o build/demo/shira_bird8.ppm -info
