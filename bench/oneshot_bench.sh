#!/usr/bin/env bash
# Whole processes, as a user runs them: vexa_jpeg against libjpeg-turbo's djpeg and cjpeg on a
# 16 MP and an 8 MP photograph (the shared photograph mirrored to size; the JPEG is cjpeg's q90
# 4:2:0, without restart markers, as most photographs are), decoding to PPM and encoding from PPM
# at q90 4:2:0. Each pair of commands runs in turn, the order alternating; the table gives the
# median wall time of each, the speed-up (djpeg's or cjpeg's time over vexa's: above 1, vexa is
# faster) and each process's peak resident memory.
#
#   bench/oneshot_bench.sh [build folder, default build/release] [runs, default 7]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
runs="${2:-7}"
scripts/setup.sh program tests bench
cmake --build "$build" --target vexa_jpeg bench_picture > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
vexa="$build/app/vexa_jpeg"

# run <name> <command...>: one timed run; appends "<ms> <kB>" to $work/<name>.
run() {
  local name="$1"
  shift
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/memory" "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(cat "$work/memory")" >> "$work/$name"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare <label> <vexa command> -- <peer command>
compare() {
  local label="$1"
  shift
  local ours=() theirs=()
  while [ "$1" != "--" ]; do
    ours+=("$1")
    shift
  done
  shift
  theirs=("$@")
  rm -f "$work/ours" "$work/theirs"
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then
      run ours "${ours[@]}"
      run theirs "${theirs[@]}"
    else
      run theirs "${theirs[@]}"
      run ours "${ours[@]}"
    fi
  done
  local ourTime theirTime ourMemory theirMemory
  ourTime=$(cut -d' ' -f1 "$work/ours" | median)
  theirTime=$(cut -d' ' -f1 "$work/theirs" | median)
  ourMemory=$(cut -d' ' -f2 "$work/ours" | median)
  theirMemory=$(cut -d' ' -f2 "$work/theirs" | median)
  awk -v label="$label" -v a="$ourTime" -v b="$theirTime" -v ma="$ourMemory" -v mb="$theirMemory" \
    'BEGIN { printf "%-28s %9.1f %9.1f %8.2f %9.1f %9.1f\n", label, a / 1000, b / 1000, b / a,
             ma / 1000, mb / 1000 }'
}

printf "%-28s %9s %9s %8s %9s %9s\n" "" "vexa ms" "peer ms" "speed-up" "vexa MB" "peer MB"
for size in 4608x3456 3456x2304; do
  "$build/bench/bench_picture" "$size" "$work/$size.ppm"
  cjpeg -quality 90 -sample 2x2 -outfile "$work/$size.jpg" "$work/$size.ppm"
  compare "$size decode to PPM" "$vexa" -i "$work/$size.jpg" -o "$work/vexa.ppm" -- \
    djpeg -pnm -outfile "$work/turbo.ppm" "$work/$size.jpg"
  compare "$size encode q90 4:2:0" "$vexa" -i "$work/$size.ppm" -o "$work/vexa.jpg" -q 90 -s 420 \
    -- cjpeg -quality 90 -sample 2x2 -outfile "$work/turbo.jpg" "$work/$size.ppm"
done
echo "(picture bytes as pixels: 47.8 MB at 16 MP, 23.9 MB at 8 MP)"
