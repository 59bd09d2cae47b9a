cmake_minimum_required(VERSION 3.25)
# Writes the player's guide: cmake -DREADME=<README.md> -DGUIDE=<file> -P WritePlayersGuide.cmake
include(${CMAKE_CURRENT_LIST_DIR}/PlayersGuide.cmake)
read_players_part("${README}" markdown)
players_guide_text("${markdown}" guide)
file(WRITE "${GUIDE}" "${guide}")
