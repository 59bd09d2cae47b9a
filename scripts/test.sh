#!/usr/bin/env bash
# Builds everything and runs every test: the Windows programs under Wine, the
# forwarders once more in a Debug build, and the address library fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== Debug build: the game's arguments pass the forwarders unchanged"
cmake --preset windows-debug >/dev/null
cmake --build --preset windows-debug --target plugin_folder_texts_test plugin_end_to_end_test
ctest --preset windows-debug -R 'ForwardWithGameFolder|PathRoutines' -j "$(nproc)"

echo "== Fuzzing the address library decoder (log: build/fuzz.log)"
if ! scripts/fuzz.sh >build/fuzz.log 2>&1; then
  tail -n 60 build/fuzz.log
  echo "fuzzing failed"
  exit 1
fi
grep -E '^Done [0-9]+ runs|number_of_executed_units' build/fuzz.log

echo "== Release build: all tests"
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows -j "$(nproc)"
