#!/usr/bin/env bash
# Builds the Python package from this checkout and installs it, with the extras named, into the
# virtual environment build/venv (made when missing):
#
#   scripts/python_venv.sh [test] [dask] ...
#
# The package's build (scikit-build-core and nanobind) and its dependencies come from PyPI; the
# build folder build/python is kept, so that a second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh program python
[ -x build/venv/bin/python ] || python3 -m venv build/venv
build/venv/bin/pip install --quiet --upgrade pip
extras="$(IFS=,; echo "$*")"
build/venv/bin/pip install --quiet ".${extras:+[$extras]}"
