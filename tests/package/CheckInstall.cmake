cmake_minimum_required(VERSION 3.25)
# Installs the build (-DBINARY_DIR) into a fresh prefix (-DPREFIX) and fails
# unless the prefix holds every public header of include/ as it is, no file
# of src/, the framework's libraries and its CMake package. Prints the tree.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${PREFIX}
  OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BINARY_DIR} --prefix ${PREFIX} failed")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
string(REPLACE ";" "\n  " listing "${installed}")
message("${PREFIX}:\n  ${listing}")

set(faults "")
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/*)
foreach(header IN LISTS headers)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SOURCE_DIR}/include/${header} ${PREFIX}/include/${header}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND faults "include/${header} is not installed as it is")
  endif()
endforeach()
file(GLOB_RECURSE private_files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(file IN LISTS installed)
  get_filename_component(name ${file} NAME)
  foreach(private IN LISTS private_files)
    get_filename_component(private_name ${private} NAME)
    if(name STREQUAL private_name)
      list(APPEND faults "${file} is src/${private}, which is the framework's own")
    endif()
  endforeach()
  string(REGEX REPLACE "^include/" "" header ${file})
  if(file MATCHES "^include/" AND NOT header IN_LIST headers)
    list(APPEND faults "${file} is no public header of include/")
  endif()
endforeach()
foreach(expected IN ITEMS
    lib/libframework_common.a lib/libframework_rel.a lib/libframework_sfse.a
    lib/cmake/Quenderil/QuenderilConfig.cmake lib/cmake/Quenderil/QuenderilConfigVersion.cmake
    lib/cmake/Quenderil/QuenderilTargets.cmake lib/cmake/Quenderil/QuenderilPlugin.cmake
    lib/cmake/Quenderil/QuenderilThirdParty.cmake lib/cmake/Quenderil/QuenderilPluginRecord.cpp.in
    lib/cmake/Quenderil/QuenderilPluginVersion.rc.in lib/cmake/Quenderil/WriteReleaseArchive.cmake
    lib/cmake/Quenderil/mingw-w64-x86_64.cmake)
  if(NOT expected IN_LIST installed)
    list(APPEND faults "${expected} is missing")
  endif()
endforeach()
if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "the installed framework is not whole:\n  ${faults}")
endif()
