#!/usr/bin/env bash
# Fails when the x86-64-v3 copy of the host code calls, out of line, an inline function of vexa's
# own that lies outside it. Of an inline function that both copies emit (a weak symbol) the linker
# keeps the baseline's version, so that baseline code never runs x86-64-v3 instructions; a call to
# it from the x86-64-v3 copy runs without AVX2 and with fmaf emulated. Such helpers must be inlined
# into the copy that uses them.
#
#   tests/host_isa_calls.sh libvexa.so
set -euo pipefail
{
  # The weak symbols first, a line each, then the disassembly.
  nm -C --defined-only "$1" | awk '$2 ~ /^[WwVv]$/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print "weak\t" $0 }'
  objdump -d --no-show-raw-insn -C "$1"
} | awk -F '\t' '
  $1 == "weak" { weak[$2] = 1; next }
  /^[0-9a-f]+ <.*>:$/ {
    function_name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", function_name)
    next
  }
  function_name ~ /::x86_64_v3::/ && /\tcall +[0-9a-f]+ </ {
    callee = substr($0, index($0, "<") + 1)
    sub(/(@plt)?>$/, "", callee)
    if ((callee in weak) && callee ~ /^([a-z_]+ )*vexa::|[ (<]vexa::/ && callee !~ /::x86_64_v3::/ &&
        !((function_name, callee) in reported)) {
      print "out of its copy: " function_name " calls " callee
      reported[function_name, callee] = 1
      found = 1
    }
  }
  END { exit found }'
