cmake_minimum_required(VERSION 3.25)
# wine-run with a shell script in place of Wine. A start that Wine itself
# fails is said and made once more: one that ends at once with an error and no
# output, as Wine's own failed start does, and one whose exit the Linux
# loader's own check fails, after the program ran, whatever it wrote to stderr
# before. A start that fails with output of its own, on stdout, stderr or
# both, or by Wine twice, keeps its exit code. The program's
# stdout and stderr pass through apart, stdout from the start that counts only.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder> -P WineRunTest.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(WINE_EXECUTABLE "${WORK_DIR}/fake-wine")
set(WINE_PREFIX "${WORK_DIR}/prefix")
set(WINE_HOME "${WORK_DIR}/home")
configure_file(${SOURCE_DIR}/cmake/wine-run.sh.in ${WORK_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
# Counts its starts of each program in <fake-wine>.<program>.
file(WRITE "${WINE_EXECUTABLE}" [[#!/bin/sh
starts=$(($(cat "$0.$1" 2>/dev/null || echo 0) + 1))
echo "$starts" >"$0.$1"
case "$1" in
  silent-once) if [ "$starts" -eq 1 ]; then exit 1; fi; echo "started $starts times"; exit 0 ;;
  silent-always) exit 3 ;;
  fails-with-output) echo "to stdout"; echo "to stderr" >&2; exit 4 ;;
  fails-with-stdout-only) echo "to stdout"; exit 5 ;;
  fails-with-stderr-only) echo "to stderr" >&2; exit 6 ;;
  loader-check-once|loader-check-always|loader-check-after-lines)
    echo "ran $starts times"
    if [ "$1" != loader-check-always ] && [ "$starts" -eq 2 ]; then exit 0; fi
    if [ "$1" = loader-check-after-lines ]; then echo "a line of its own" >&2; echo "and another" >&2; fi
    printf 'no line end' >&2
    echo "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion \`ns != LM_ID_BASE || i == nloaded' failed!" >&2
    exit 127 ;;
esac
]])
file(CHMOD "${WINE_EXECUTABLE}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
# program: exit code, starts, stdout, stderr (a regular expression)
foreach(case
    "silent-once|0|2|started 2 times\n|^wine-run: Wine itself failed to start silent-once \\(exit code 1, no output\\), start 1 of 2\n$"
    "silent-always|3|2||start 1 of 2\n.*start 2 of 2\n$"
    "fails-with-output|4|1|to stdout\n|^to stderr\n$"
    "fails-with-stdout-only|5|1|to stdout\n|^$"
    "fails-with-stderr-only|6|1||^to stderr\n$"
    "loader-check-once|0|2|ran 2 times\n|^no line endInconsistency detected by ld\\.so: [^\n]*\nwine-run: Wine itself failed when loader-check-once exited \\(exit code 127, the loader's own check\\), start 1 of 2\n$"
    "loader-check-always|127|2|ran 2 times\n|start 1 of 2\n.*start 2 of 2\n$"
    "loader-check-after-lines|0|2|ran 2 times\n|^a line of its own\nand another\nno line endInconsistency detected by ld\\.so: [^\n]*\nwine-run: Wine itself failed when loader-check-after-lines exited \\(exit code 127, the loader's own check\\), start 1 of 2\n$")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 program)
  list(GET case 1 expected_code)
  list(GET case 2 expected_starts)
  list(GET case 3 expected_out)
  list(GET case 4 expected_err)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINE_RUN_SERVER=fixture ${WORK_DIR}/wine-run ${program}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(READ "${WINE_EXECUTABLE}.${program}" starts)
  string(STRIP "${starts}" starts)
  if(NOT code EQUAL expected_code OR NOT starts EQUAL expected_starts OR NOT out STREQUAL expected_out
      OR NOT err MATCHES "${expected_err}")
    string(APPEND failures "\n  ${program}: exit code ${code}, ${starts} starts, stdout \"${out}\", stderr \"${err}\"")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "wine-run with ${WINE_EXECUTABLE}:${failures}")
endif()
