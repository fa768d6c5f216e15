# shellcheck shell=bash
# Sourced by the scripts: step prints one line saying what runs and sends the command's output to a
# log under build/logs; when the command fails it shows what went wrong and names the log.
#
#   step "building the sanitizer build" sanitize-build cmake --build build/sanitize
mkdir -p build/logs

step() {
  local what="$1" log="build/logs/$2.log"
  shift 2
  echo "$what (log: $log)"
  if ! "$@" > "$log" 2>&1; then
    # ctest's list of passing tests says nothing about the failure.
    grep -v -E 'Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" | tail -n 200 >&2
    echo "failed: $what; the whole output is in $log" >&2
    return 1
  fi
}
