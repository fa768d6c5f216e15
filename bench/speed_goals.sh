#!/usr/bin/env bash
# Every figure the speed goals of vexa's host back end are judged by, in one table: the benches run
# as they are built (nothing is built here), on both CPUs and pinned to one, and the instruction
# counts of instructions_per_pixel.sh.
#
#   bench/speed_goals.sh [build-dir]     (build/release by default; REPEAT=N rounds per figure)
#
# Ratios compare vexa and libjpeg-turbo measured in the same run, each the best of its rounds;
# the benches' full tables are kept in the folder named at the end.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
repeat=${REPEAT:-7}
for bench in encode_bench decode_bench; do
  if [[ ! -x $build/bench/$bench ]]; then
    echo "no $build/bench/$bench: build it first, e.g." >&2
    echo "  cmake -S $root -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release" \
      "-DVEXA_BUILD_BENCHMARKS=ON" >&2
    echo "  cmake --build $build --target encode_bench decode_bench" >&2
    exit 1
  fi
done
logs=$(mktemp -d "${TMPDIR:-/tmp}/vexa-speed-goals.XXXXXX")

run() {
  local name=$1
  shift
  echo "running $name ..." >&2
  if ! "$@" >"$logs/$name.txt" 2>&1; then
    echo "$name failed:" >&2
    tail -n 20 "$logs/$name.txt" >&2
    exit 1
  fi
}

run encode "$build/bench/encode_bench" -cpu -goals -quality 90 -repeat "$repeat"
run encode-1cpu taskset -c 0 "$build/bench/encode_bench" -cpu -goals -quality 90 -repeat "$repeat"
run decode "$build/bench/decode_bench" -cpu -goals -quality 90 -repeat "$repeat"
run encode-small "$build/bench/encode_bench" -cpu -small 160 -quality 90 -repeat "$repeat"
run decode-small "$build/bench/decode_bench" -cpu -small 160 -quality 90 -repeat "$repeat"
run instructions "$root/bench/instructions_per_pixel.sh" "$build"

# One row: what, image, sampling, vexa, turbo, figure, goal ("min" or "max" and its bound).
row() {
  awk -v what="$1" -v image="$2" -v sampling="$3" -v ours="$4" -v theirs="$5" -v figure="$6" \
    -v kind="$7" -v bound="$8" 'BEGIN {
      met = kind == "min" ? figure >= bound : figure <= bound
      printf "%-36s %-14s %-8s %11s %11s %7.2f %s%-5.2f %s\n", what, image, sampling, ours, theirs,
             figure, kind == "min" ? ">=" : "<=", bound, met ? "yes" : "NO"
    }'
}

over() { awk -v a="$1" -v b="$2" 'BEGIN { print (b > 0 ? a / b : 0) }'; }

# The timed rows of the benches' tables, as fields for `read`; failed rows are left out and their
# messages printed after the table.
largeEncodes() { awk '$3 == 90 && $10 ~ /^[0-9.]+$/ { print $1, $2, $4, $5 }' "$logs/$1.txt"; }
largeDecodes() {
  awk '$2 ~ /^(q90|file)$/ && $8 ~ /^[0-9.]+$/ { print $1, $3, $4, $6, $7, $2 }' \
    "$logs/decode.txt"
}
shortName() { sed 's/_[0-9]*x[0-9]*.*//; s/-mirrored/-16MP/' <<<"$1"; }

printf '%-36s %-14s %-8s %11s %11s %7s %-7s %s\n' "figure" "image" "sampling" "vexa" "turbo" \
  "value" "goal" "met"
while read -r image sampling ours theirs; do
  row "encode q90 speed-up, 2 CPUs" "$(shortName "$image")" "$sampling" "$ours ms" \
    "$theirs ms" "$(over "$theirs" "$ours")" min 1.5
done < <(largeEncodes encode)
while read -r image sampling ours theirs; do
  row "encode q90 speed-up, 1 CPU" "$(shortName "$image")" "$sampling" "$ours ms" \
    "$theirs ms" "$(over "$theirs" "$ours")" min 0.8
done < <(largeEncodes encode-1cpu)
while read -r sampling ours theirs ratio; do
  row "encode q90 instructions/pixel" "gain-map" "$sampling" "$ours Ir/px" "$theirs Ir/px" \
    "$ratio" max 1.2
done < <(awk '$1 ~ /^4:/ { print $1, $2, $3, $4 }' "$logs/instructions.txt")
while read -r image sampling restarts ours theirs source; do
  if [[ $restarts == yes ]]; then bound=1.8; else bound=1.2; fi
  what="decode speed-up, restarts $restarts"
  [[ $source == file ]] && what="decode speed-up, the file as it is"
  row "$what" "$(shortName "$image")" "$sampling" "$ours ms" "$theirs ms" \
    "$(over "$theirs" "$ours")" min "$bound"
done < <(largeDecodes)
while read -r sampling ours theirs; do
  row "256x256 encode, vexa/turbo time" "160 crops" "$sampling" "$ours ms" "$theirs ms" \
    "$(over "$ours" "$theirs")" max 1.2
done < <(awk '$1 ~ /^4:/ && $7 ~ /^[0-9.]+$/ { print $1, $3, $4 }' "$logs/encode-small.txt")
while read -r sampling restarts ours theirs; do
  row "256x256 decode, vexa/turbo, rst $restarts" "160 crops" "$sampling" "$ours ms" \
    "$theirs ms" "$(over "$ours" "$theirs")" max 1.2
done < <(awk '$1 ~ /^4:/ && $6 ~ /^[0-9.]+$/ { print $1, $2, $4, $5 }' "$logs/decode-small.txt")
if grep -h -i "failed\|cannot" "$logs"/*.txt; then
  echo "(the rows of these failures are missing above)"
fi
echo
echo "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); best of $repeat rounds;" \
  "the benches' tables are in $logs"
