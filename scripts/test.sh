#!/usr/bin/env bash
# Builds and runs every test: the host back end under AddressSanitizer and
# UndefinedBehaviorSanitizer, a program built against that build once installed (through the CMake
# package and through pkg-config), the Python package's tests, the batch pipeline under
# ThreadSanitizer, the build with the host code's baseline copy alone (what every processor can
# run), then, where nvcc exists, the build with the cuda back end (its device tests skip without a
# GPU; the rest run on the host back end through nvcc-compiled code). Each step prints one line; its
# output goes to a log under build/logs.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -d ../shared/testdata ]; then
  echo "The tests need the shared test data folder $(cd .. && pwd)/shared/testdata," \
    "which is missing." >&2
  exit 1
fi
scripts/setup.sh program tests python
source scripts/steps.sh
jobs="$(nproc)"

# ctest's last line, or the test program's, says how many passed.
summary() { grep -E 'tests passed|PASSED' "build/logs/$1.log" | tail -n 1 | sed 's/^/  /'; }

step "configuring the sanitizer build (ASan, UBSan)" sanitize-configure \
  cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON
step "building it" sanitize-build cmake --build build/sanitize -j "$jobs"
step "running its tests" sanitize-tests \
  ctest --test-dir build/sanitize -j "$jobs" --output-on-failure
summary sanitize-tests

# Programs of someone else's against the installed tree, the CMake package, then vexa.pc: the
# README's decode and encode programs, held to libjpeg's pictures, and a record-level round trip.
consumer="$(mktemp -d)"
trap 'rm -rf "$consumer"' EXIT
# Chained with &&: inside a step's condition errexit does not apply.
consumer_check() {
  cmake --install build/sanitize --prefix "$consumer/prefix" &&
    cmake -S tests/consumer -B "$consumer/package" -G Ninja \
      -DCMAKE_PREFIX_PATH="$consumer/prefix" &&
    cmake --build "$consumer/package" &&
    ctest --test-dir "$consumer/package" --output-on-failure &&
    PKG_CONFIG_PATH="$(dirname "$(find "$consumer/prefix" -name vexa.pc)")" \
      cmake -S tests/consumer -B "$consumer/pkg-config" -G Ninja -DVEXA_CONSUMER_PKG_CONFIG=ON &&
    cmake --build "$consumer/pkg-config" &&
    ctest --test-dir "$consumer/pkg-config" --output-on-failure
}
step "installing it and building a program against the installed tree" consumer consumer_check
grep -E 'tests passed' build/logs/consumer.log | sed 's/^/  /'

# The Python package, built as `pip install .` builds it, and its tests; they also hold its decodes
# to the program's.
step "building the Python package into build/venv" python-build scripts/python_venv.sh test
step "running its tests" python-tests \
  env VEXA_JPEG="$PWD/build/sanitize/app/vexa_jpeg" build/venv/bin/python -m pytest -q python/tests
tail -n 1 build/logs/python-tests.log | sed 's/^/  /'
step "building its wheel and running the tests on it in a fresh virtual environment" \
  python-wheel scripts/python_wheel.sh
tail -n 1 build/logs/python-wheel.log | sed 's/^/  /'

# The batch pipeline's threads, and two threads sharing one decode's stream, under
# ThreadSanitizer; oneTBB, not built for it, is suppressed.
step "configuring the ThreadSanitizer build" tsan-configure \
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
step "building the batch pipeline's and the decoder's tests" tsan-build \
  cmake --build build/tsan -j "$jobs" --target batch_tests jpeg_tests
tsan_options="halt_on_error=1 suppressions=$PWD/tests/tsan_suppressions.txt"
step "running the batch pipeline's tests under ThreadSanitizer" tsan-tests \
  env TSAN_OPTIONS="$tsan_options" build/tsan/tests/batch_tests
summary tsan-tests
step "running the decoder's threads under ThreadSanitizer" tsan-decode-tests \
  env TSAN_OPTIONS="$tsan_options" build/tsan/tests/jpeg_tests \
  --gtest_filter='*OutputDoesNotDependOnTheHostThreadCount*:*FileDecodeThreads*'
summary tsan-decode-tests

# No copy of the host code for x86-64-v3: the baseline copy, which every processor runs, passes
# every test on its own.
step "configuring the build with the baseline copy alone" baseline-configure \
  cmake -S . -B build/baseline -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_HOST_ISA= \
  -DVEXA_BUILD_BENCHMARKS=OFF
step "building it" baseline-build cmake --build build/baseline -j "$jobs"
step "running its tests" baseline-tests \
  ctest --test-dir build/baseline -j "$jobs" --output-on-failure
summary baseline-tests

source scripts/find_nvcc.sh
if [ -n "$NVCC" ]; then
  step "configuring the cuda build" cuda-configure \
    cmake -S . -B build/cuda -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXA_ENABLE_CUDA=ON \
    -DCMAKE_CUDA_COMPILER="$NVCC"
  step "building it" cuda-build cmake --build build/cuda -j "$jobs"
  step "running its tests" cuda-tests ctest --test-dir build/cuda -j "$jobs" --output-on-failure
  summary cuda-tests
else
  echo "nvcc not found: the cuda back end was not compiled"
fi
