#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 60) from the shared seed files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds="${1:-60}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVEXA_SANITIZE=ON -DVEXA_BUILD_FUZZERS=ON -DVEXA_BUILD_TESTS=OFF > /dev/null
cmake --build build/fuzz -j "$(nproc)" --target jpeg_header_fuzzer
corpus=build/fuzz/corpus/jpeg_header
mkdir -p "$corpus"
cp -n ../shared/testdata/fuzz/* ../shared/testdata/jpeg/* "$corpus"/ 2>/dev/null || true
build/fuzz/fuzz/jpeg_header_fuzzer -max_total_time="$seconds" -print_final_stats=1 "$corpus"
