#!/usr/bin/env bash
# Builds and starts PELDRA Studio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/peldra-studio "$@"
