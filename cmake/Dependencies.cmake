# fmt and spdlog come from Debian's -dev packages as headers. The cross compiler
# must never see /usr/include as a whole, so just those two header trees are
# staged into the build folder and used header-only.
set(DEPS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/deps/include)
foreach(lib fmt spdlog)
  if(NOT EXISTS /usr/include/${lib})
    message(FATAL_ERROR "/usr/include/${lib} is missing: run scripts/install-deps.sh")
  endif()
  file(COPY /usr/include/${lib} DESTINATION ${DEPS_INCLUDE_DIR})
endforeach()

add_library(fmt_headers INTERFACE)
target_include_directories(fmt_headers SYSTEM INTERFACE ${DEPS_INCLUDE_DIR})
target_compile_definitions(fmt_headers INTERFACE FMT_HEADER_ONLY)

add_library(spdlog_headers INTERFACE)
target_link_libraries(spdlog_headers INTERFACE fmt_headers)
# Log files are opened by their UTF-16 names, so any Documents folder works.
target_compile_definitions(spdlog_headers INTERFACE SPDLOG_FMT_EXTERNAL SPDLOG_WCHAR_FILENAMES)

# GoogleTest from Debian's googletest source package, cross-built with the project.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
if(BUILD_TESTING OR NOT DEFINED BUILD_TESTING)
  if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "${GOOGLETEST_SOURCE_DIR} is missing: run scripts/install-deps.sh")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
