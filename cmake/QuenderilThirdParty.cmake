# fmt and spdlog for the framework and every plug-in built on it: Debian's
# -dev packages, found through their own CMake packages and used header-only.
# The cross compiler must never see /usr/include as a whole, so just those two
# header trees are staged into the build folder. Shared by this project's
# build and by the installed package, which both call:
#
#   find_package(fmt CONFIG REQUIRED ${QUENDERIL_THIRD_PARTY_SEARCH})     (or find_dependency)
#   find_package(spdlog CONFIG REQUIRED ${QUENDERIL_THIRD_PARTY_SEARCH})
#   quenderil_stage_third_party_headers(<folder>)

include_guard(GLOBAL)

# Debian's packages describe the build machine's libraries, so they lie
# outside the cross compiler's root; each names only where its headers are.
set(QUENDERIL_THIRD_PARTY_SEARCH PATHS /usr/lib/x86_64-linux-gnu/cmake /usr/share/cmake NO_CMAKE_FIND_ROOT_PATH)

# Copies the fmt and spdlog headers that the packages found name into
# <folder>/fmt and <folder>/spdlog.
function(quenderil_stage_third_party_headers folder)
  foreach(package IN ITEMS fmt::fmt-header-only spdlog::spdlog_header_only)
    get_target_property(includes ${package} INTERFACE_INCLUDE_DIRECTORIES)
    string(REGEX REPLACE "::.*" "" name ${package})
    list(GET includes 0 include_dir)
    if(NOT EXISTS ${include_dir}/${name})
      message(FATAL_ERROR "${package} names ${include_dir} for its headers, which holds no ${name}/: install Debian's lib${name}-dev again.")
    endif()
    file(COPY ${include_dir}/${name} DESTINATION ${folder})
  endforeach()
endfunction()
