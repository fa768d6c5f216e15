#!/usr/bin/env bash
# Installs the Debian packages a task needs, skipping those already present:
#
#   scripts/setup.sh [program] [tests] [python] [bench] [fuzz] [aarch64]    (default: program)
#
# program: building the libraries and vexa_jpeg; tests: the test suites and benchmarks; python:
# a virtual environment to build the Python package in (PyPI gives the rest); bench:
# libjpeg-turbo's own programs, which the whole-process benchmarks time; fuzz: clang and its
# sanitizer runtime for the libFuzzer targets; aarch64: the cross compiler for 64-bit Arm, the arm64
# libraries beside the machine's own (multiarch) and qemu's user-mode emulator, for
# scripts/cross_aarch64.sh. apt-get's output goes to build/logs/setup.log.
set -euo pipefail
cd "$(dirname "$0")/.."

program_packages=(
  cmake ninja-build g++ pkg-config
  libtbb-dev libtiff-dev libexif-dev libjpeg62-turbo-dev libgdcm-dev
)
test_packages=(libgtest-dev libgmock-dev libturbojpeg0-dev)
python_packages=(python3-venv python3-dev)
bench_packages=(libjpeg-turbo-progs)
# clang's sanitizer runtime and libFuzzer (libclang-rt-14-dev on Debian 12) are a package apart.
fuzz_packages=(clang libclang-rt-dev)
# GDCM's development package cannot be installed for two architectures at once; its headers are the
# same for both, and the arm64 runtime package holds the library.
aarch64_packages=(
  g++-aarch64-linux-gnu qemu-user-static
  libtbb-dev:arm64 libtiff-dev:arm64 libexif-dev:arm64 libjpeg62-turbo-dev:arm64 libgdcm3.0:arm64
  libgtest-dev:arm64 libgmock-dev:arm64
)

packages=()
for group in "${@:-program}"; do
  case "$group" in
    program) packages+=("${program_packages[@]}") ;;
    tests) packages+=("${test_packages[@]}") ;;
    python) packages+=("${python_packages[@]}") ;;
    bench) packages+=("${bench_packages[@]}") ;;
    fuzz) packages+=("${fuzz_packages[@]}") ;;
    aarch64) packages+=("${aarch64_packages[@]}") ;;
    *)
      echo "usage: scripts/setup.sh [program] [tests] [python] [bench] [fuzz] [aarch64]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# As root apt-get runs directly; otherwise through sudo, asking for the password only where there
# is a terminal to type it on. sudo resets the environment, so `env` carries the frontend setting
# past it and debconf never tries to ask questions.
as_root=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo > /dev/null &&
    { sudo -n true 2> /dev/null || { [ -t 0 ] && sudo -v; }; }; then
    as_root="sudo"
  else
    echo "Install these Debian packages as root (or run this as a user with sudo)," \
      "then run this again: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

mkdir -p build/logs
log=build/logs/setup.log
echo "installing ${#missing[@]} packages: ${missing[*]} (log: $log)"
# Packages of another architecture (name:arch) come from its lists, which apt fetches once dpkg
# is told of the architecture.
add_architectures() {
  local architecture
  for architecture in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\([a-z0-9]*\)$/\1/p' | sort -u)
  do
    dpkg --print-foreign-architectures | grep -qx "$architecture" ||
      $as_root dpkg --add-architecture "$architecture" || return 1
  done
}
if ! {
  add_architectures &&
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      "${missing[@]}"
} > "$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "installing packages failed; apt-get's whole output is in $log" >&2
  exit 1
fi
