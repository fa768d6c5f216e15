#!/usr/bin/env bash
# Cross-builds the libraries, vexa_jpeg and the tests for 64-bit Arm Linux (the host code's
# baseline copy alone, no cuda back end) with Debian's cross compiler and arm64 libraries, then
# runs the tests under qemu's user-mode emulator. Arguments go to ctest (for example -R Decoder);
# each step's output goes to a log under build/logs.
#
#   scripts/cross_aarch64.sh [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh program tests aarch64
source scripts/steps.sh
jobs="$(nproc)"

# The arm64 12-bit libjpeg of GDCM, under the name the linker looks for: its development package,
# which holds that name, cannot be installed beside the machine's own.
links="$PWD/build/aarch64-links"
mkdir -p "$links"
ln -sf /usr/lib/aarch64-linux-gnu/libgdcmjpeg12.so.3.0 "$links/libgdcmjpeg12.so"

step "configuring the aarch64 build" aarch64-configure \
  cmake -S . -B build/aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake -DVEXA_BUILD_BENCHMARKS=OFF \
  "-DCMAKE_EXE_LINKER_FLAGS=-L$links" "-DCMAKE_SHARED_LINKER_FLAGS=-L$links"
step "building it" aarch64-build cmake --build build/aarch64 -j "$jobs"
step "running its tests under qemu" aarch64-tests \
  ctest --test-dir build/aarch64 -j "$jobs" --output-on-failure "$@"
grep -E 'tests passed' build/logs/aarch64-tests.log | sed 's/^/  /'
