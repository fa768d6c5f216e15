#!/usr/bin/env bash
# Fails when a function of the library outside the x86-64-v3 copy of the host code uses an
# instruction that the baseline x86-64 lacks (VEX-encoded, on ymm registers, BMI, LZCNT, MOVBE,
# POPCNT): such code would stop a processor without them, whichever copy it chose. It catches the
# linker keeping the x86-64-v3 copy's version of an inline function that baseline code calls too.
#
#   tests/host_isa_confinement.sh libvexa.so
set -euo pipefail
objdump -d --no-show-raw-insn -C "$1" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    function_name = substr($0, index($0, "<") + 1)
    sub(/>:$/, "", function_name)
    next
  }
  /^ +[0-9a-f]+:\t/ && function_name !~ /::x86_64_v3::/ {
    split($0, fields, "\t")
    split(fields[2], words, " ")
    # GCC writes a bit scan as tzcnt (rep bsf) for any processor: older ones run it as bsf.
    beyond = words[1] ~ /^v/ || fields[2] ~ /%ymm/ ||
             words[1] ~ /^(andn|bextr|blsi|blsmsk|blsr|bzhi|lzcnt|movbe|mulx|pdep|pext|popcnt)$/ ||
             words[1] ~ /^(rorx|sarx|shlx|shrx)$/
    if (beyond && !(function_name in reported)) {
      print "beyond the baseline: " words[1] " in " function_name
      reported[function_name] = 1
      found = 1
    }
  }
  END { exit found }'
