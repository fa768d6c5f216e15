#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 60) from the shared seed files. Installs clang
# and its sanitizer runtime when they are missing; each fuzzer's output goes to a log under
# build/logs, and a crash prints the fuzzer's report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh program fuzz
source scripts/steps.sh
seconds="${1:-60}"

# Optimised, as fuzzers are built: the sanitizers see as much, and the decoder runs many times faster.
step "configuring build/fuzz with clang" fuzz-configure \
  env CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEXA_SANITIZE=ON -DVEXA_BUILD_FUZZERS=ON -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCHMARKS=OFF \
  -DVEXA_BUILD_PROGRAM=OFF
step "building the fuzz targets" fuzz-build cmake --build build/fuzz -j "$(nproc)" \
  --target jpeg_header_fuzzer jpeg_decode_fuzzer jpeg_file_fuzzer block_separator_fuzzer \
  image_file_fuzzer

data=../shared/testdata
if [ ! -d "$data" ]; then
  echo "no seed files: $(cd .. && pwd)/shared/testdata is missing, the fuzzers start from nothing"
fi

# run_fuzzer target seed-folder ...
run_fuzzer() {
  local target="$1"
  shift
  local corpus="build/fuzz/corpus/$target"
  mkdir -p "$corpus"
  for seeds in "$@"; do cp -n "$seeds"/* "$corpus"/ 2> /dev/null || true; done
  # -close_fd_mask=3: the readers' own refusal messages would drown the fuzzer's report.
  # Crash inputs are written into build/fuzz, not the checkout.
  step "fuzzing $target for $seconds s" "fuzz-$target" \
    "build/fuzz/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=3 \
    -artifact_prefix="build/fuzz/$target-" "$corpus"
  grep -E 'stat::number_of_executed_units' "build/logs/fuzz-$target.log" | sed 's/^/  /'
}

run_fuzzer jpeg_header_fuzzer "$data/fuzz" "$data/jpeg"
run_fuzzer jpeg_decode_fuzzer "$data/fuzz" "$data/jpeg"
run_fuzzer jpeg_file_fuzzer "$data/fuzz" "$data/jpeg" tests/data/fuzz_regressions
run_fuzzer block_separator_fuzzer "$data/fuzz" "$data/jpeg"
run_fuzzer image_file_fuzzer "$data/bmp" "$data/pnm" "$data/tiff"
