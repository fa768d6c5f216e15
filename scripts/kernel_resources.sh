#!/usr/bin/env bash
# Compiles every kernel translation unit for the cuda back end with the ptxas report and prints,
# per kernel, its registers, stack frame and spills. Flags what a GPU would run badly: any stack
# frame or spill, and more than 64 registers for a tile kernel (a thread block of 256 lanes).
#
#   scripts/kernel_resources.sh [sm_XX]   (default sm_75)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/find_nvcc.sh
if [ -z "$NVCC" ]; then
  echo "nvcc not found: install the CUDA toolkit" >&2
  exit 1
fi
arch="${1:-sm_75}"
report="$(mktemp)"
trap 'rm -f "$report"' EXIT

for source in $(git ls-files '*.cu' | grep -v '^tests/' | grep -v 'core/gpu/cuda_backend.cu'); do
  "$NVCC" -std=c++17 -arch="$arch" -fmad=false -I. -Iinclude -Xptxas -v -c "$source" \
    -o /dev/null 2>> "$report"
done

# ptxas names the entry, then its frame and spills, then its registers.
awk '
  /Compiling entry function/ { match($0, /'"'"'[^'"'"']+'"'"'/); name = substr($0, RSTART + 1, RLENGTH - 2) }
  /bytes stack frame/ { stack = $1; stores = $5; loads = $9 }
  /Used [0-9]+ registers/ && name != "" {
    match($0, /Used [0-9]+ registers/); split(substr($0, RSTART, RLENGTH), used, " ")
    print name "\t" used[2] "\t" stack "\t" stores "\t" loads; name = ""
  }' "$report" | sort -u > "$report.rows"

printf '%-60s %5s %6s %7s %6s  %s\n' kernel regs stack spillst spillld note
violations=0
while IFS=$'\t' read -r mangled registers stack stores loads; do
  demangled="$(echo "$mangled" | c++filt)"
  kind=item
  [[ "$demangled" == *tileKernel* ]] && kind=tile
  # The functor type names the kernel: the second template argument's type.
  functor="$(echo "$demangled" | sed -E 's/^[^<]*<(unsigned int, )?//; s/^vexa::gpu::[a-zA-Z]+<//; s/>\(.*$//; s/^vexa:://')"
  note=""
  if [ "$stack" != 0 ] || [ "$stores" != 0 ] || [ "$loads" != 0 ]; then note="stack/spill"; fi
  if [ "$kind" = tile ] && [ "$registers" -gt 64 ]; then note="$note >64 regs"; fi
  [ -n "$note" ] && violations=$((violations + 1))
  printf '%-60.60s %5s %6s %7s %6s  %s %s\n' "$functor" "$registers" "$stack" "$stores" "$loads" \
    "$kind" "$note"
done < "$report.rows"
rm -f "$report.rows"
echo "kernels outside the limits: $violations"
