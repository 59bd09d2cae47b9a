#!/usr/bin/env bash
# Builds the plug-in and runs it in the simulated game (under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target Tormelquistravando simulated_game_demo
build=build/windows
echo "Plug-in: $build/plugin/release/Tormelquistravando.dll (with symbols: $build/plugin/Tormelquistravando.dll)"
rm -rf "$build/demo"
mkdir -p "$build/demo"
"$build/wine-run" "$build/tests/fixtures/SimulatedGame/simulated_game.exe" \
  "$build/plugin/release/Tormelquistravando.dll" "$build/demo/Starfield"
