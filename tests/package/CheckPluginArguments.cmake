cmake_minimum_required(VERSION 3.25)
# add_sfse_plugin's arguments at and past each limit, each case configured in
# a folder of its own under -DWORK with the installed package (-DPREFIX, of
# version -DFRAMEWORK_VERSION):
#  - every refused case fails the configure, and its output holds the
#    sentence that names the argument, its value and the limit;
#  - one project with every argument at its limit configures and builds;
#  - find_package refuses a project without the cross toolchain, one with
#    another compiler, and a package built with another fmt.
file(REMOVE_RECURSE ${WORK})
set(package_dir ${PREFIX}/lib/cmake/Quenderil)
set(toolchain ${package_dir}/mingw-w64-x86_64.cmake)
set(failures "")

string(REPEAT "a" 249 name_at_limit)
string(REPEAT "a" 250 name_past_limit)
string(REPEAT "b" 255 author_at_limit)
string(REPEAT "b" 256 author_past_limit)
set(versions_at_limit "")
foreach(build RANGE 14)
  list(APPEND versions_at_limit 1.7.23.${build})
endforeach()
list(APPEND versions_at_limit 255.255.4095.15)
set(versions_past_limit ${versions_at_limit} 1.8.0.0)
string(REPLACE ";" " " versions_at_limit "${versions_at_limit}")
string(REPLACE ";" " " versions_past_limit "${versions_past_limit}")

# CMake wraps the lines of its messages: compare texts with their runs of
# white space made one space.
function(flattened out text)
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# configure(<case> <CMakeLists.txt> <cmake arguments>...): sets `result` and `output`.
function(configure case lists)
  set(folder ${WORK}/${case})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/CMakeLists.txt "${lists}")
  file(WRITE ${folder}/Main.cpp "")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${folder} -B ${folder}/build -G Ninja ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(result ${code} PARENT_SCOPE)
  set(output "${text}" PARENT_SCOPE)
endfunction()

# The sentence may be a list of pieces, each of which the output must hold.
function(expect_refusal case lists sentence)
  configure(${case} "${lists}" ${ARGN})
  flattened(said "${output}")
  foreach(piece IN LISTS sentence)
    flattened(piece "${piece}")
    string(FIND "${said}" "${piece}" found)
    if(result EQUAL 0 OR found EQUAL -1)
      set(failures "${failures}\n${case}: the configure ended with ${result}, and its output lacks \"${piece}\":\n${output}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REPLACE ";" " … " sentence "${sentence}")
  message("${case}: ${sentence}")
endfunction()

# A call of add_sfse_plugin whose arguments are NAME Probe, VERSION 1.0.0.0,
# AUTHOR Someone and SOURCES Main.cpp, with the case's in their place.
function(refused case arguments sentence)
  set(defaults NAME VERSION AUTHOR SOURCES)
  set(default_values Probe 1.0.0.0 Someone Main.cpp)
  set(call "")
  foreach(argument default IN ZIP_LISTS defaults default_values)
    if(NOT arguments MATCHES "(^| )${argument}( |$)")
      string(APPEND call " ${argument} ${default}")
    endif()
  endforeach()
  expect_refusal(${case} "cmake_minimum_required(VERSION 3.25)
project(probe NONE)
include(${package_dir}/QuenderilPlugin.cmake)
add_sfse_plugin(Probe ${arguments}${call})
" "add_sfse_plugin(Probe): ${sentence}")
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

refused(version_three_numbers "VERSION 1.2.3"
  "VERSION \"1.2.3\" is not four numbers a.b.c.d, such as 1.0.0.0.")
refused(version_five_numbers "VERSION 1.2.3.4.5"
  "VERSION \"1.2.3.4.5\" is not four numbers a.b.c.d, such as 1.0.0.0.")
refused(version_a_word "VERSION 1.x.0.0"
  "VERSION \"1.x.0.0\" is not four numbers a.b.c.d, such as 1.0.0.0.")
refused(version_missing "VERSION"
  "VERSION is missing: give four numbers a.b.c.d, such as 1.0.0.0.")
refused(version_major_256 "VERSION 256.0.0.0"
  "VERSION 256.0.0.0 does not fit the version record: its major part 256 is above 255 (major and minor go to 255, patch to 4095, build to 15).")
refused(version_minor_256 "VERSION 255.256.4095.15"
  "VERSION 255.256.4095.15 does not fit the version record: its minor part 256 is above 255 (major and minor go to 255, patch to 4095, build to 15).")
refused(version_patch_4096 "VERSION 255.255.4096.15"
  "VERSION 255.255.4096.15 does not fit the version record: its patch part 4096 is above 4095 (major and minor go to 255, patch to 4095, build to 15).")
refused(version_build_16 "VERSION 255.255.4095.16"
  "VERSION 255.255.4095.16 does not fit the version record: its build part 16 is above 15 (major and minor go to 255, patch to 4095, build to 15).")
refused(version_beyond_any_number "VERSION 1.0.0.99999999999999999999"
  "VERSION 1.0.0.99999999999999999999 does not fit the version record: its build part 99999999999999999999 is above 15")
refused(name_past_limit "NAME ${name_past_limit}"
  "NAME \"${name_past_limit}\" is 250 bytes long, above its limit of 249 bytes. A Windows file name holds at most 255 characters, and the plug-in's log may be named <NAME>-9.log.")
refused(name_empty "NAME \"\""
  "NAME is missing or empty.")
refused(name_not_ascii "NAME Grüße"
  "NAME \"Grüße\" is not plain ASCII text: the version record holds letters, digits, spaces and punctuation of ASCII only.")
refused(name_with_colon "NAME Probe:2"
  "NAME \"Probe:2\" cannot be a Windows file name: it holds ':', and none of \\ / : * ? \" < > | may stand in one.")
refused(name_with_backslash "NAME Probe\\\\2"
  "NAME \"Probe\\2\" cannot be a Windows file name: it holds '\\', and none of \\ / : * ? \" < > | may stand in one.")
refused(name_ending_in_a_dot "NAME Probe."
  "NAME \"Probe.\" cannot be a Windows file name: Windows drops a dot or space at a name's end.")
refused(name_of_a_device "NAME Com1"
  "NAME \"Com1\" cannot be a Windows file name: COM1 names a device.")
refused(author_past_limit "AUTHOR ${author_past_limit}"
  "AUTHOR \"${author_past_limit}\" is 256 bytes long, above its limit of 255 bytes. Its field in the version record holds 255 bytes and the zero byte.")
refused(author_not_ascii "AUTHOR Jürgen"
  "AUTHOR \"Jürgen\" is not plain ASCII text: the version record holds letters, digits, spaces and punctuation of ASCII only.")
refused(author_missing "AUTHOR"
  "AUTHOR is missing or empty.")
refused(seventeen_game_versions "COMPATIBLE_GAME_VERSIONS ${versions_past_limit}"
  "COMPATIBLE_GAME_VERSIONS lists 17 game versions, above its limit of 16: the version record holds 16.")
refused(game_version_build_16 "COMPATIBLE_GAME_VERSIONS 1.7.23.0 1.7.23.16"
  "COMPATIBLE_GAME_VERSIONS 1.7.23.16 does not fit the version record: its build part 16 is above 15 (major and minor go to 255, patch to 4095, build to 15).")
refused(game_version_three_numbers "COMPATIBLE_GAME_VERSIONS 1.7.23"
  "COMPATIBLE_GAME_VERSIONS \"1.7.23\" is not four numbers a.b.c.d, such as 1.0.0.0.")
refused(sources_empty "SOURCES"
  "SOURCES is empty: a plug-in needs at least the source of its SFSEPlugin_Load.")
refused(unknown_argument "ICON probe.ico"
  "\"ICON probe.ico\" is no argument it takes (NAME, VERSION, AUTHOR, SOURCES, LIBRARIES, COMPATIBLE_GAME_VERSIONS, TEXTS, WARNINGS).")

# Every argument at its limit: configured and built against the package.
configure(at_the_limits "cmake_minimum_required(VERSION 3.25)
project(limits CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(Quenderil CONFIG REQUIRED)
add_sfse_plugin(Longest NAME ${name_at_limit} VERSION 255.255.4095.15 AUTHOR ${author_at_limit}
  SOURCES Main.cpp COMPATIBLE_GAME_VERSIONS ${versions_at_limit})
add_sfse_plugin(Smallest NAME P VERSION 0.0.0.0 AUTHOR \"A \\\"quoted\\\" \\\\ name\" SOURCES Main.cpp WARNINGS)
" -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_TOOLCHAIN_FILE=${toolchain})
if(result EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/at_the_limits/build
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0)
  set(failures "${failures}\nat_the_limits: arguments at their limits were refused or did not build:\n${output}")
else()
  message("at_the_limits: configured and built")
endif()

# The package itself: a project without the cross toolchain...
expect_refusal(package_without_toolchain "cmake_minimum_required(VERSION 3.25)
project(native CXX)
find_package(Quenderil CONFIG REQUIRED)
" "Quenderil ${FRAMEWORK_VERSION} builds 64-bit Windows plug-ins, but this project builds for Linux. Configure it anew with -DCMAKE_TOOLCHAIN_FILE=${toolchain}."
  -DCMAKE_PREFIX_PATH=${PREFIX})
# ...one whose toolchain compiles for Windows with another compiler (clang-14,
# which the fuzz run installs)...
set(clang_toolchain ${WORK}/clang-toolchain.cmake)
file(WRITE ${clang_toolchain} "set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
")
expect_refusal(package_with_another_compiler "cmake_minimum_required(VERSION 3.25)
project(other CXX)
find_package(Quenderil CONFIG REQUIRED)
" "Quenderil ${FRAMEWORK_VERSION} was built with the C++ compiler GNU;and takes no other, but this project compiles with 'Clang;Configure it anew with -DCMAKE_TOOLCHAIN_FILE=${toolchain}."
  -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_TOOLCHAIN_FILE=${clang_toolchain})
# ...and a package that was built with another fmt than this machine's.
set(other_fmt ${WORK}/other_fmt_prefix/lib/cmake/Quenderil)
file(COPY ${package_dir}/ DESTINATION ${other_fmt})
file(READ ${other_fmt}/QuenderilConfig.cmake config)
string(REGEX REPLACE "\"fmt=[0-9.]+\"" "\"fmt=9.0.99\"" config "${config}")
file(WRITE ${other_fmt}/QuenderilConfig.cmake "${config}")
expect_refusal(package_built_with_another_fmt "cmake_minimum_required(VERSION 3.25)
project(other CXX)
find_package(Quenderil CONFIG REQUIRED)
" "Quenderil ${FRAMEWORK_VERSION} was built with fmt 9.0.99 and takes no other, but this machine has fmt "
  -DCMAKE_PREFIX_PATH=${WORK}/other_fmt_prefix -DCMAKE_TOOLCHAIN_FILE=${toolchain})

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
