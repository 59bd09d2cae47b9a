cmake_minimum_required(VERSION 3.25)
# scripts/demo.sh in a folder of its own, with a shell script in place of
# CMake and of wine-run: a case name that the game does not have, or none, is
# refused, named, before the simulated game is installed; a case it has is
# installed and started, and the log shown is the one that start wrote, here
# Tormelquistravando-2.log beside an older start's Tormelquistravando.log.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder> -P DemoScriptTest.cmake

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/scripts" "${WORK_DIR}/bin" "${WORK_DIR}/build/windows")
file(COPY "${SOURCE_DIR}/scripts/demo.sh" DESTINATION "${WORK_DIR}/scripts")
set(executable OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(WRITE "${WORK_DIR}/scripts/install-deps.sh" "#!/bin/sh\nexit 0\n")
file(WRITE "${WORK_DIR}/bin/cmake" "#!/bin/sh\nexit 0\n")
# Lists two cases, writes what it was asked to do into wine-run.log, and a
# start writes the log of a start while another held the first one.
set(logs "${WORK_DIR}/build/windows/wineprefix/drive_c/users/player/Documents/My Games/Starfield/SFSE/Logs")
file(WRITE "${logs}/Tormelquistravando.log" "[C] an older start's stop\r\n")
execute_process(COMMAND touch -d "2000-01-01" "${logs}/Tormelquistravando.log")
file(WRITE "${WORK_DIR}/build/windows/wine-run" [[#!/bin/sh
log="$(dirname "$0")/wine-run.log"
case "$2" in
  --list) printf 'missing-address-library  the address library is not installed\r\nfolder-too-long  the game folder is too long\r\n' ;;
  --install) echo "install" >>"$log"; mkdir -p "$4" ;;
  *) echo "start $*" >>"$log"
     printf '[C] this start'"'"'s stop\r\n' >"$(dirname "$0")/wineprefix/drive_c/users/player/Documents/My Games/Starfield/SFSE/Logs/Tormelquistravando-2.log"
     exit 1 ;;
esac
]])
foreach(script scripts/install-deps.sh bin/cmake build/windows/wine-run)
  file(CHMOD "${WORK_DIR}/${script}" PERMISSIONS ${executable})
endforeach()

set(failures "")
# case name: exit code, stderr and stdout (regular expressions), what wine-run was asked
foreach(case
    "|4|^demo\\.sh: no case name given\\. The cases:\nmissing-address-library ||"
    "bogus|4|^demo\\.sh: no case \"bogus\"\\. The cases:\nmissing-address-library ||"
    "missing|4|^demo\\.sh: no case \"missing\"\\. The cases:||"
    "missing-address-library|1|^$|Logs/Tormelquistravando-2\\.log\nThe game stopped with exit code 1\\. The log's last lines:\n  \\[C\\] this start's stop\n$|install\nstart simulated_game.exe missing-address-library\n")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 expected_code)
  list(GET case 2 expected_err)
  list(GET case 3 expected_out)
  list(GET case 4 expected_calls)
  file(REMOVE "${WORK_DIR}/build/windows/wine-run.log")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${WORK_DIR}/bin:$ENV{PATH}"
      "${WORK_DIR}/scripts/demo.sh" "${name}"
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(calls "")
  if(EXISTS "${WORK_DIR}/build/windows/wine-run.log")
    file(READ "${WORK_DIR}/build/windows/wine-run.log" calls)
  endif()
  if(NOT code EQUAL expected_code OR NOT err MATCHES "${expected_err}" OR NOT out MATCHES "${expected_out}"
      OR NOT calls STREQUAL expected_calls)
    string(APPEND failures "\n  demo.sh \"${name}\": exit code ${code} (expected ${expected_code}), "
      "stderr \"${err}\", stdout \"${out}\", wine-run asked for \"${calls}\" (expected \"${expected_calls}\")")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "scripts/demo.sh with a fake CMake and wine-run in ${WORK_DIR}:${failures}")
endif()
