cmake_minimum_required(VERSION 3.25)
# The figures check built with an eighth hook (EIGHTH_HOOK_FIGURES) must fail
# and name every README line that counts the hooks, in digits or in words:
# each line that holds the table's count of hooks (FIGURES --hook-count)
# standing alone, not inside a version or a file name.
#
#   cmake -DWINE_RUN=... -DFIGURES=<readme_figures.exe> -DEIGHTH_HOOK_FIGURES=<...exe>
#         -DSOURCE_DIR=<project> -P CheckEighthHook.cmake

execute_process(COMMAND ${WINE_RUN} ${FIGURES} --hook-count
  OUTPUT_VARIABLE hooks RESULT_VARIABLE code OUTPUT_STRIP_TRAILING_WHITESPACE)
string(STRIP "${hooks}" hooks)
if(NOT code EQUAL 0 OR NOT hooks MATCHES "^[0-9]+$")
  message(FATAL_ERROR "${FIGURES} --hook-count gave no count (${code}): ${hooks}")
endif()
set(kWords zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen
  sixteen seventeen eighteen nineteen twenty)
list(GET kWords ${hooks} word)

# The lines that count the hooks.
include(${CMAKE_CURRENT_LIST_DIR}/../TextMarks.cmake)
file(READ ${SOURCE_DIR}/README.md readme)
swap_marks(protect "${readme}" readme)
string(REPLACE "\n" ";" readme "${readme}")
set(expected "")
set(line 0)
foreach(text IN LISTS readme)
  math(EXPR line "${line} + 1")
  string(TOLOWER "${text}" lower)
  if(lower MATCHES "(^|[^a-z0-9.\\\\/-])(${hooks}|${word})($|[^a-z0-9.\\\\/-])")
    list(APPEND expected ${line})
  endif()
endforeach()

execute_process(COMMAND ${WINE_RUN} ${EIGHTH_HOOK_FIGURES} ${SOURCE_DIR}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE code)
string(REGEX MATCHALL "(^|\n)README\\.md:[0-9]+:" named "${output}")
list(TRANSFORM named REPLACE "^\n?README\\.md:([0-9]+):$" "\\1")
list(REMOVE_DUPLICATES named)

set(failures "")
if(NOT code EQUAL 1)
  string(APPEND failures "\n  it ended with ${code}, not 1")
endif()
foreach(line IN LISTS expected)
  if(NOT line IN_LIST named)
    math(EXPR index "${line} - 1")
    list(GET readme ${index} text)
    swap_marks(unprotect "${text}" text)
    string(APPEND failures "\n  README.md:${line} counts ${hooks} hooks (\"${text}\"), and the check does not name it")
  endif()
endforeach()
foreach(line IN LISTS named)
  if(NOT line IN_LIST expected)
    string(APPEND failures "\n  it names README.md:${line}, which holds no count of the hooks")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The figures check, with an eighth hook in the table:${failures}\nIts output:\n${output}${errors}")
endif()
list(LENGTH expected count)
message(STATUS "With an eighth hook the figures check names each of the ${count} README lines that count the hooks:\n${output}")
