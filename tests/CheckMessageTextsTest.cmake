cmake_minimum_required(VERSION 3.25)
# The message check on a README of its own: it must fail on each line that
# quotes a text the code cannot report, name each such line, and pass the others.
#   cmake -DSOURCE_DIR=<project> -DWORK_DIR=<folder> -P CheckMessageTextsTest.cmake

# Line by line: whether the check must name it, and the quote.
set(cases
  "right|**\"failed to create trampoline\"**"
  "wrong|**\"failed to create trampolines\"**"
  "wrong|**\"Nonsense: words\"**"
  "wrong|**\"plug-in start-up failed: std::bad_cast\"**"
  "right|**\"Hook 3 (ID 139689 + 0x1A) lies outside the game's code.\"**"
  "wrong|**\"Hook N (ID banana + 0x1A) lies outside the game's code.\"**"
  "right|**\"Game 1.7.23.0 (Steam build)\"**"
  "wrong|**\"Game 1.7.23.0 (Banana build)\"**"
  "right|**\"Address library version mismatch. Read-in: 1.7.24.0\"**"
  "right|**\"C:\\Games\\Starfield\\Data\\SFSE\\Plugins\\versionlib-1-7-23-0.bin: entry 6 of 40, at byte 70 (0x46), has the type byte 0x3F, which no address library holds.\"**"
  "wrong|**\"C:\\Games\\Starfield\\Data\\SFS\\Plugins\\versionlib-1-7-23-0.bin: entry 6 of 40, at byte 70 (0x46), has the type byte 0x3F, which no address library holds.\"**"
  "wrong|**\"C:\\Games\\Starfield\\Data\\SFSE\\Plugns\\versionlib-1-7-23-0.bin: entry 6 of 40, at byte 70 (0x46), has the type byte 0x3F, which no address library holds.\"**")

set(readme "")
set(wrong_lines "")
set(right_lines "")
set(line 0)
foreach(case IN LISTS cases)
  math(EXPR line "${line} + 1")
  string(REGEX REPLACE "^([a-z]+)\\|(.*)$" "\\1" verdict "${case}")
  string(REGEX REPLACE "^([a-z]+)\\|(.*)$" "\\2" quote "${case}")
  string(APPEND readme "${quote}\n")
  list(APPEND ${verdict}_lines ${line})
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/README.md" "${readme}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DREADME=${WORK_DIR}/README.md
    -P ${CMAKE_CURRENT_LIST_DIR}/CheckMessageTexts.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")

set(failures "")
if(result EQUAL 0)
  string(APPEND failures "\n  the check passed")
endif()
foreach(line IN LISTS wrong_lines)
  if(NOT output MATCHES "README.md line ${line}: ")
    string(APPEND failures "\n  line ${line} is not named")
  endif()
endforeach()
foreach(line IN LISTS right_lines)
  if(output MATCHES "README.md line ${line}: ")
    string(APPEND failures "\n  line ${line}, a text the code reports, is named")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "The message check on ${WORK_DIR}/README.md:${failures}\nIts output:\n${output}")
endif()
message(STATUS "The message check names lines ${wrong_lines} and passes lines ${right_lines}:\n${output}")
