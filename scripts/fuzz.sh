#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 60) from the shared seed files.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
seconds="${1:-60}"
# Optimised, as fuzzers are built: the sanitizers see as much, and the decoder runs many times faster.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_SANITIZE=ON -DVEXA_BUILD_FUZZERS=ON -DVEXA_BUILD_TESTS=OFF > /dev/null
cmake --build build/fuzz -j "$(nproc)" --target jpeg_header_fuzzer jpeg_decode_fuzzer image_file_fuzzer

# run_fuzzer target seed-folder ...
run_fuzzer() {
  local target="$1"
  shift
  local corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  for seeds in "$@"; do cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true; done
  # -close_fd_mask=3: the readers' own refusal messages would drown the fuzzer's report.
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=3 \
    "$corpus"
}

data=../shared/testdata
run_fuzzer jpeg_header_fuzzer "$data/fuzz" "$data/jpeg"
run_fuzzer jpeg_decode_fuzzer "$data/fuzz" "$data/jpeg"
run_fuzzer image_file_fuzzer "$data/bmp" "$data/pnm" "$data/tiff"
