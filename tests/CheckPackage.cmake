cmake_minimum_required(VERSION 3.25)
# Builds the release archive and fails unless it holds exactly the DLL where
# mod managers expect it and the README beside Data/.
execute_process(COMMAND ${CPACK} --config ${BINARY_DIR}/CPackConfig.cmake
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed:\n${output}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ARCHIVE} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected "Data/SFSE/Plugins/Tormelquistravando.dll;Tormelquistravando-README.txt")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the release archive holds\n  ${entries}\nnot\n  ${expected}")
endif()
