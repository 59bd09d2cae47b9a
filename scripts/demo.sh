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

usage() {
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
}
case "${1:-}" in
  -h|--help)
    usage
    exit 0
    ;;
esac
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "--list" ] && [ "${1#-}" != "$1" ]; }; then
  echo "demo.sh: takes a case name, --list or --help, not: $*" >&2
  usage >&2
  exit 2
fi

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
if [ $# -eq 1 ]; then
  cases=$("$wine_run" "$game_exe" --list | sed 's/\r$//')
  if [ "$1" = "--list" ]; then
    echo "$cases"
    exit 0
  fi
  # Before anything is installed: a mistyped case changes nothing.
  if ! awk '{print $1}' <<<"$cases" | grep -qxF -- "$1"; then
    if [ -z "$1" ]; then
      echo "demo.sh: no case name given. The cases:" >&2
    else
      echo "demo.sh: no case \"$1\". The cases:" >&2
    fi
    echo "$cases" >&2
    exit 4
  fi
fi

echo "Plug-in: $build/plugin/release/Tormelquistravando.dll (with symbols: $build/plugin/Tormelquistravando.dll)"
game=$build/demo/Starfield
"$wine_run" "$game_exe" --install "$build/plugin/release/Tormelquistravando.dll" "$game"
echo
status=0
# The start's log is the one written after this mark: Tormelquistravando.log,
# or Tormelquistravando-2.log (and so on) when another start held that.
started=$build/demo-start.mark
touch "$started"
(cd "$game" && "$wine_run" simulated_game.exe "$@") || status=$?

log=$(find "$build/wineprefix/drive_c/users" -path '*/Documents/My Games/Starfield/SFSE/Logs/*' \
  -regex '.*/Tormelquistravando\(-[0-9]+\)?\.log' -newer "$started" -printf '%T@ %p\n' 2>/dev/null |
  sort -rn | head -n 1 | cut -d' ' -f2- || true)
echo
if [ -z "$log" ]; then
  echo "Log file: this start wrote none"
else
  echo "Log file (Linux path): $(realpath "$log")"
  if [ "$status" -ne 0 ]; then
    echo "The game stopped with exit code $status. The log's last lines:"
    tail -n 20 "$log" | sed 's/\r$//; s/^/  /'
  fi
fi
exit "$status"
