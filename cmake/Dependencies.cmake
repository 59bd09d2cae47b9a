# fmt and spdlog from Debian's -dev packages, header-only (QuenderilThirdParty.cmake).
include(QuenderilThirdParty)
foreach(package IN ITEMS fmt spdlog)
  find_package(${package} CONFIG ${QUENDERIL_THIRD_PARTY_SEARCH})
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR "Debian's lib${package}-dev is missing: run scripts/install-deps.sh")
  endif()
endforeach()
set(DEPS_INCLUDE_DIR ${CMAKE_BINARY_DIR}/deps/include)
quenderil_stage_third_party_headers(${DEPS_INCLUDE_DIR})

# Part of the framework's package: a plug-in built on the installed framework
# gets the same definitions, and the headers its own build stages.
add_library(fmt_headers INTERFACE)
target_include_directories(fmt_headers SYSTEM INTERFACE $<BUILD_INTERFACE:${DEPS_INCLUDE_DIR}>)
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
