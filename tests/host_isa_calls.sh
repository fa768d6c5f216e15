#!/usr/bin/env bash
# Fails when the x86-64-v3 copy of the host code calls a function of vexa's own that lies outside
# it. Of an inline function that both copies emit the linker keeps the baseline's version (so that
# baseline code never runs x86-64-v3 instructions); a call to it from the x86-64-v3 copy runs
# without AVX2 and with fmaf emulated. Such helpers must be inlined into the copy that uses them.
# The back end's accessor is the one shared function the copy may call.
#
#   tests/host_isa_calls.sh libvexa.so
set -euo pipefail
objdump -d --no-show-raw-insn -C "$1" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    function_name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", function_name)
    next
  }
  function_name ~ /::x86_64_v3::/ && /\tcall +[0-9a-f]+ </ {
    callee = substr($0, index($0, "<") + 1)
    sub(/(@plt)?>$/, "", callee)
    shared = callee ~ /vexa::/ && callee !~ /::x86_64_v3::/ && callee !~ /^vexa::gpu::backend\(\)$/
    if (shared && !((function_name, callee) in reported)) {
      print "out of its copy: " function_name " calls " callee
      reported[function_name, callee] = 1
      found = 1
    }
  }
  END { exit found }'
