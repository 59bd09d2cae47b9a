cmake_minimum_required(VERSION 3.25)
# Builds the example plug-in as a modder would: examples/greeter copied into a
# temporary folder outside the source tree, configured against the installed
# framework (-DPREFIX) and its toolchain alone, built, and its release archive
# written. Fails unless the archive holds Data/SFSE/Plugins/Greeter.dll and
# README.txt beside Data/, and unless a second copy, built in a folder of
# another name and length, gives the same DLL and archive byte for byte.
# Copies the release DLL to -DRESULT.
execute_process(COMMAND mktemp -d -t greeter-XXXXXX OUTPUT_VARIABLE temporary OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)

function(give_up sentence)
  file(REMOVE_RECURSE ${temporary})
  message(FATAL_ERROR "${sentence}")
endfunction()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    give_up("${what} failed:\n${output}")
  endif()
  message("${what}: done")
endfunction()

# Builds the copy in <folder>/greeter; sets <release> to its build's release/ folder.
function(build_copy folder release)
  file(MAKE_DIRECTORY ${folder})
  file(COPY ${SOURCE_DIR}/examples/greeter DESTINATION ${folder})
  run("configuring ${folder}/greeter against ${PREFIX}" ${CMAKE_COMMAND} -S ${folder}/greeter -B ${folder}/build
    -G Ninja -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_TOOLCHAIN_FILE=${PREFIX}/lib/cmake/Quenderil/mingw-w64-x86_64.cmake)
  run("building Greeter and its release archive" ${CMAKE_COMMAND} --build ${folder}/build
    --target Greeter_release_archive)
  set(${release} ${folder}/build/release PARENT_SCOPE)
endfunction()

build_copy(${temporary}/first first)
set(archive ${first}/Greeter-1.0.0.0.zip)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected "Data/SFSE/Plugins/Greeter.dll;README.txt")
if(NOT result EQUAL 0 OR NOT entries STREQUAL expected)
  give_up("Greeter's release archive holds\n  ${entries}\nnot\n  ${expected}")
endif()
message("Greeter-1.0.0.0.zip: ${entries}")

build_copy(${temporary}/a/second/copy/in/another/folder second)
foreach(file IN ITEMS Greeter.dll Greeter-1.0.0.0.zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first}/${file} ${second}/${file} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    give_up("${file} built in another folder differs: the plug-in's build depends on where it lies")
  endif()
  file(SHA256 ${first}/${file} hash)
  message("${file}: the same from both folders, SHA-256 ${hash}")
endforeach()
file(COPY_FILE ${first}/Greeter.dll ${RESULT})
file(REMOVE_RECURSE ${temporary})
