cmake_minimum_required(VERSION 3.25)
# The demo check against a game of its own, a shell script in place of Wine
# and the simulated game, whose one case shows a box with Windows paths: the
# check must fail and report the box's first line whole, every backslash in
# place, and name the text of another case that the box holds.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder> -P CheckDemoCasesTest.cmake

set(kPath [[Z:\build\new\Data\SFSE\Plugins\versionlib-1-7-23-0-1.bin]])
set(kLater [[The game was started in Z:\build and not in its own folder Z:\build\new.]])
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/Starfield")
# Called as the check calls Wine: <program> <case or option> ...
file(CONFIGURE OUTPUT "${WORK_DIR}/fake-wine-run" @ONLY CONTENT [[#!/bin/sh
case "$2" in
  --install) exit 0 ;;
  --list) echo 'missing-address-library   the only case' ;;
  missing-address-library)
    cat <<'BOX'
Simulated game

The plug-in shows a message box:
  Tormelquistravando.dll
  ----------------------
  REL/ID.cpp(137): Failed to open @kPath@
  @kLater@
  [OK]
BOX
    exit 1 ;;
  *) echo "Simulated game: no such case here"; exit 2 ;;
esac
]])
file(CHMOD "${WORK_DIR}/fake-wine-run" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

execute_process(
  COMMAND ${CMAKE_COMMAND} -DWINE_RUN=${WORK_DIR}/fake-wine-run -DGAME=simulated_game.exe -DPLUGIN=plugin.dll
    -DREADME=${SOURCE_DIR}/README.md -DWORK=${WORK_DIR}
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckDemoCases.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(failures "")
if(result EQUAL 0)
  string(APPEND failures "\n  the check passed")
endif()
foreach(expected
    "missing-address-library: the box's first line \"Failed to open ${kPath}\" is not the README's"
    "missing-address-library: the box \"Failed to open ${kPath} ${kLater}\" holds the README's **\"The game was started in")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "\n  it does not report, whole: ${expected}")
  endif()
endforeach()
if(output MATCHES "Syntax error|Invalid character escape")
  string(APPEND failures "\n  its report broke down into a CMake error")
endif()
if(failures)
  message(FATAL_ERROR "The demo check on ${WORK_DIR}/fake-wine-run:${failures}\nIts output:\n${output}")
endif()
message(STATUS "The demo check reports the box with Windows paths whole:\n${output}")
