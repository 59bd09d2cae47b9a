#!/usr/bin/env bash
# Builds everything and runs every test (the Windows programs under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows -j "$(nproc)"
scripts/fuzz.sh
