#!/usr/bin/env bash
# Instructions per pixel of one q90 encode by vexa's host back end and by libjpeg-turbo, counted
# by callgrind, at 4:4:4, 4:2:2 and 4:2:0.
#
#   bench/instructions_per_pixel.sh [build-dir] [image]
#
# build-dir holds a built encode_bench (build/release by default); the image is the shared
# gain-map photograph unless one is named. Each count is that of a whole run of `encode_bench
# -only`, all threads summed (callgrind's default --separate-threads=no), so vexa's TBB workers
# count too; the run that encodes twice less the run that encodes once leaves one encode after the
# first, without the loading, the set-up and the first call's one-off work. (--toggle-collect would
# not do: it switches collection per thread, and misses workers that already exist.)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
image=${2:-}
bench=$build/bench/encode_bench
if [[ ! -x $bench ]]; then
  echo "no $bench: build it first, e.g." >&2
  echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release" \
    "-DVEXA_BUILD_BENCHMARKS=ON" >&2
  echo "  cmake --build $build --target encode_bench" >&2
  exit 1
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Sets `refs` to the instructions of a run of `encode_bench -cpu -only <library> -s <sampling>
# -repeat <encodes>`, and `pixels` to the size the bench reports.
refs=0
pixels=0
instructions() {
  local log=$work/log
  if ! valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" "$bench" -cpu \
      -quality 90 -only "$1" -s "$2" -repeat "$3" ${image:+"$image"} >"$log" 2>&1; then
    echo "encode_bench -only $1 -s $2 failed:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  pixels=$(sed -n 's/.* \([0-9]*\)x\([0-9]*\): .*/\1 * \2/p' "$log" | head -n 1)
  pixels=$((pixels))
  refs=$(sed -n 's/.*I *refs: *//p' "$log" | tr -d ',')
}

# Sets `perPixel` for one library and sampling.
perPixel=0
countPerPixel() {
  instructions "$1" "$2" 1
  local once=$refs
  instructions "$1" "$2" 2
  perPixel=$(awk -v d=$((refs - once)) -v p="$pixels" 'BEGIN { printf "%.1f", d / p }')
}

printf '%-8s %12s %12s %10s\n' sampling "vexa Ir/px" "turbo Ir/px" "vexa/turbo"
for sampling in 444 422 420; do
  countPerPixel vexa $sampling
  ours=$perPixel
  countPerPixel turbo $sampling
  theirs=$perPixel
  printf '%-8s %12s %12s %10s\n' "${sampling:0:1}:${sampling:1:1}:${sampling:2:1}" "$ours" \
    "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')"
done
echo "one q90 encode of a ${pixels}-pixel image, all threads; goal: vexa/turbo at most 1.2"
