#!/usr/bin/env bash
# Builds the plug-in and runs it in the simulated game (under Wine), installed
# in build/windows/demo/Starfield as a player would have it.
#
#   scripts/demo.sh           a healthy start
#   scripts/demo.sh <case>    a start with one thing wrong: the message box as the
#                             player sees it, then the log's last lines
#   scripts/demo.sh --list    the cases
#
# The demo ends with the game's exit code (1 when the plug-in stopped it).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h|--help)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
esac

scripts/install-deps.sh
cmake --preset windows >/dev/null
build=build/windows
wine_run=$PWD/$build/wine-run
built=$build/demo-build.log
if ! cmake --build --preset windows --target Tormelquistravando players_guide simulated_game_demo >"$built" 2>&1; then
  cat "$built"
  exit 1
fi
game_exe=$build/tests/fixtures/SimulatedGame/simulated_game.exe
if [ "${1:-}" = "--list" ]; then
  "$wine_run" "$game_exe" --list
  exit 0
fi

echo "Plug-in: $build/plugin/release/Tormelquistravando.dll (with symbols: $build/plugin/Tormelquistravando.dll)"
game=$build/demo/Starfield
"$wine_run" "$game_exe" --install "$build/plugin/release/Tormelquistravando.dll" "$game"
echo
status=0
(cd "$game" && "$wine_run" simulated_game.exe "$@") || status=$?
# 2: a mistyped option, 4: no such case (the game printed the cases). Nothing
# was started, so the log is an earlier start's.
if [ "$status" -eq 2 ] || [ "$status" -eq 4 ]; then
  exit "$status"
fi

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
