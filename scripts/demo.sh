#!/usr/bin/env bash
# Builds the plug-in and runs it in the simulated game (under Wine). When the
# plug-in stops the game, the log's last lines tell why; the demo ends with the
# game's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows --target Tormelquistravando simulated_game_demo
build=build/windows
echo "Plug-in: $build/plugin/release/Tormelquistravando.dll (with symbols: $build/plugin/Tormelquistravando.dll)"
rm -rf "$build/demo"
mkdir -p "$build/demo"
status=0
"$build/wine-run" "$build/tests/fixtures/SimulatedGame/simulated_game.exe" \
  "$build/plugin/release/Tormelquistravando.dll" "$build/demo/Starfield" || status=$?

log=$(find "$build/wineprefix/drive_c/users" -path '*/Documents/My Games/Starfield/SFSE/Logs/Tormelquistravando.log' \
  -print -quit 2>/dev/null || true)
echo
if [ -z "$log" ]; then
  echo "Log file: none was written"
else
  echo "Log file (Linux path): $(realpath "$log")"
  if [ "$status" -ne 0 ]; then
    echo "The game stopped with exit code $status. The log's last lines:"
    tail -n 20 "$log" | sed 's/\r$//; s/^/  /'
  fi
fi
exit "$status"
