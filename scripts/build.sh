#!/usr/bin/env bash
# Configures and builds the program, the pages and the tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${PELDRA_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
