cmake_minimum_required(VERSION 3.25)
# Writes the player's guide and the message texts:
# cmake -DREADME=<README.md> -DGUIDE=<file> -DMESSAGES=<file> -P WritePlayersGuide.cmake
include(${CMAKE_CURRENT_LIST_DIR}/PlayersGuide.cmake)
foreach(part guide messages)
  string(TOUPPER "${part}" file)
  read_players_part("${README}" ${part} markdown)
  players_guide_text("${markdown}" text)
  file(WRITE "${${file}}" "${text}")
endforeach()
