cmake_minimum_required(VERSION 3.25)
# Builds the example plug-in as a modder would: examples/greeter copied into a
# temporary folder outside the source tree, configured against the installed
# framework (-DPREFIX) and its toolchain alone, built, and its release archive
# written. Fails unless the archive holds Data/SFSE/Plugins/Greeter.dll and
# README.txt beside Data/; copies the release DLL to -DRESULT.
execute_process(COMMAND mktemp -d -t greeter-XXXXXX OUTPUT_VARIABLE temporary OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(source ${temporary}/greeter)
set(build ${temporary}/build)
file(COPY ${SOURCE_DIR}/examples/greeter DESTINATION ${temporary})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${temporary})
    message(FATAL_ERROR "${what} failed:\n${output}")
  endif()
  message("${what}: done")
endfunction()

run("configuring examples/greeter against ${PREFIX}" ${CMAKE_COMMAND} -S ${source} -B ${build} -G Ninja
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_TOOLCHAIN_FILE=${PREFIX}/lib/cmake/Quenderil/mingw-w64-x86_64.cmake)
run("building Greeter and its release archive" ${CMAKE_COMMAND} --build ${build} --target Greeter_release_archive)

set(archive ${build}/release/Greeter-1.0.0.0.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected "Data/SFSE/Plugins/Greeter.dll;README.txt")
if(NOT result EQUAL 0 OR NOT entries STREQUAL expected)
  file(REMOVE_RECURSE ${temporary})
  message(FATAL_ERROR "Greeter's release archive holds\n  ${entries}\nnot\n  ${expected}")
endif()
message("${archive}: ${entries}")
file(COPY_FILE ${build}/release/Greeter.dll ${RESULT})
file(REMOVE_RECURSE ${temporary})
