# add_sfse_plugin(<target> NAME <name> VERSION <a.b.c.d> AUTHOR <author>
#                 SOURCES <source>... [LIBRARIES <library>...]
#                 [COMPATIBLE_GAME_VERSIONS <a.b.c.d>...] [TEXTS <file>...] [WARNINGS])
#
# A plug-in DLL, <NAME>.dll, built on the framework (Quenderil::sfse). The
# call writes its exported version record SFSEPlugin_Version from NAME,
# AUTHOR, VERSION and the game versions it declares itself compatible with,
# and its version resource; the plug-in's own sources define SFSEPlugin_Load.
# LIBRARIES are the plug-in's own, linked ahead of the framework.
# WARNINGS builds the plug-in's sources with the framework's warning set.
#
# One commit of a plug-in gives one DLL anywhere: no build time in the PE
# header, and the source paths that reach the binary (a fatal report's file
# name) are named from the plug-in's own root, its PROJECT_SOURCE_DIR, or
# from its build folder.
#
# What players get, in the plug-in's build folder: release/<NAME>.dll without
# symbols, and the target <target>_release_archive, which writes
# ${CMAKE_BINARY_DIR}/release/<NAME>-<VERSION>.zip in the mod managers' layout,
# Data/SFSE/Plugins/<NAME>.dll with the TEXTS beside Data/, and prints its
# SHA-256. The target's properties SFSE_PLUGIN_RELEASE_FILE,
# SFSE_PLUGIN_RELEASE_ARCHIVE and SFSE_PLUGIN_ARCHIVE_DEFINITIONS name them.
#
# Arguments the version record cannot hold stop the configure, before
# anything is built, with a sentence that names the argument, its value and
# the limit.

include_guard(GLOBAL)
set(QUENDERIL_PLUGIN_FILES ${CMAKE_CURRENT_LIST_DIR})

function(_sfse_plugin_refuse target sentence)
  message(FATAL_ERROR "add_sfse_plugin(${target}): ${sentence}")
endfunction()

# The packed form of a version, as the version record holds it: major and
# minor 8 bits each, patch 12, build 4. Sets <out_parts> to its four numbers.
function(_sfse_plugin_check_version target argument value out_parts)
  if(NOT value MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    _sfse_plugin_refuse(${target} "${argument} \"${value}\" is not four numbers a.b.c.d, such as 1.0.0.0.")
  endif()
  set(parts ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
  set(names major minor patch build)
  set(limits 255 255 4095 15)
  foreach(index RANGE 3)
    list(GET parts ${index} part)
    list(GET names ${index} name)
    list(GET limits ${index} limit)
    string(LENGTH "${part}" digits)
    if(digits GREATER 5 OR part GREATER limit)
      _sfse_plugin_refuse(${target} "${argument} ${value} does not fit the version record: its ${name} part ${part} is above ${limit} (major and minor go to 255, patch to 4095, build to 15).")
    endif()
  endforeach()
  set(${out_parts} ${parts} PARENT_SCOPE)
endfunction()

# ASCII text that fits its field of the version record.
function(_sfse_plugin_check_text target argument value limit)
  if(value STREQUAL "")
    _sfse_plugin_refuse(${target} "${argument} is missing or empty.")
  endif()
  if(value MATCHES "[^ -~]")
    _sfse_plugin_refuse(${target} "${argument} \"${value}\" is not plain ASCII text: the version record holds letters, digits, spaces and punctuation of ASCII only.")
  endif()
  string(LENGTH "${value}" length)
  if(length GREATER limit)
    _sfse_plugin_refuse(${target} "${argument} \"${value}\" is ${length} bytes long, above its limit of ${limit} bytes. ${ARGN}")
  endif()
endfunction()

# NAME is also the name of the plug-in's files: <NAME>.dll, and its log
# <NAME>.log, or up to <NAME>-9.log beside one still held. A Windows file name
# holds at most 255 characters, none of \ / : * ? " < > |, does not end in a
# dot or space, and is none of the device names.
set(_SFSE_PLUGIN_NAME_LIMIT 249)
function(_sfse_plugin_check_name target name)
  _sfse_plugin_check_text(${target} NAME "${name}" ${_SFSE_PLUGIN_NAME_LIMIT}
    "A Windows file name holds at most 255 characters, and the plug-in's log may be named <NAME>-9.log.")
  if(name MATCHES "([\\\\/:*?\"<>|])")
    _sfse_plugin_refuse(${target} "NAME \"${name}\" cannot be a Windows file name: it holds '${CMAKE_MATCH_1}', and none of \\ / : * ? \" < > | may stand in one.")
  endif()
  if(name MATCHES "[. ]$")
    _sfse_plugin_refuse(${target} "NAME \"${name}\" cannot be a Windows file name: Windows drops a dot or space at a name's end.")
  endif()
  string(TOUPPER "${name}" upper)
  if(upper MATCHES "^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$")
    _sfse_plugin_refuse(${target} "NAME \"${name}\" cannot be a Windows file name: ${CMAKE_MATCH_1} names a device.")
  endif()
endfunction()

# "REL::Version(1, 7, 23, 0).packed()" for the record's source.
function(_sfse_plugin_packed_expression out_expression parts)
  string(REPLACE ";" ", " joined "${parts}")
  set(${out_expression} "REL::Version(${joined}).packed()" PARENT_SCOPE)
endfunction()

# C and resource string literal contents: backslashes and quotes escaped.
function(_sfse_plugin_c_text out_text value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out_text} "${value}" PARENT_SCOPE)
endfunction()

function(_sfse_plugin_rc_text out_text value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out_text} "${value}" PARENT_SCOPE)
endfunction()

function(add_sfse_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "WARNINGS" "NAME;VERSION;AUTHOR"
    "SOURCES;LIBRARIES;COMPATIBLE_GAME_VERSIONS;TEXTS")
  if(arg_UNPARSED_ARGUMENTS)
    string(REPLACE ";" " " unparsed "${arg_UNPARSED_ARGUMENTS}")
    _sfse_plugin_refuse(${target} "\"${unparsed}\" is no argument it takes (NAME, VERSION, AUTHOR, SOURCES, LIBRARIES, COMPATIBLE_GAME_VERSIONS, TEXTS, WARNINGS).")
  endif()

  # Every argument is judged before anything is made.
  _sfse_plugin_check_name(${target} "${arg_NAME}")
  _sfse_plugin_check_text(${target} AUTHOR "${arg_AUTHOR}" 255
    "Its field in the version record holds 255 bytes and the zero byte.")
  if(NOT DEFINED arg_VERSION)
    _sfse_plugin_refuse(${target} "VERSION is missing: give four numbers a.b.c.d, such as 1.0.0.0.")
  endif()
  _sfse_plugin_check_version(${target} VERSION "${arg_VERSION}" version_parts)
  list(LENGTH arg_COMPATIBLE_GAME_VERSIONS compatible_count)
  if(compatible_count GREATER 16)
    _sfse_plugin_refuse(${target} "COMPATIBLE_GAME_VERSIONS lists ${compatible_count} game versions, above its limit of 16: the version record holds 16.")
  endif()
  set(compatible_expressions "")
  foreach(game_version IN LISTS arg_COMPATIBLE_GAME_VERSIONS)
    _sfse_plugin_check_version(${target} COMPATIBLE_GAME_VERSIONS "${game_version}" game_parts)
    _sfse_plugin_packed_expression(expression "${game_parts}")
    list(APPEND compatible_expressions "${expression}")
  endforeach()
  if(NOT arg_SOURCES)
    _sfse_plugin_refuse(${target} "SOURCES is empty: a plug-in needs at least the source of its SFSEPlugin_Load.")
  endif()

  # The version record and resource, written from the arguments.
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
  _sfse_plugin_packed_expression(PLUGIN_PACKED_VERSION "${version_parts}")
  string(REPLACE ";" ", " PLUGIN_COMPATIBLE_VERSIONS "${compatible_expressions}")
  _sfse_plugin_c_text(PLUGIN_NAME_TEXT "${arg_NAME}")
  _sfse_plugin_c_text(PLUGIN_AUTHOR_TEXT "${arg_AUTHOR}")
  configure_file(${QUENDERIL_PLUGIN_FILES}/QuenderilPluginRecord.cpp.in ${generated}/PluginVersionRecord.cpp @ONLY)
  string(REPLACE ";" ", " PLUGIN_VERSION_NUMBERS "${version_parts}")
  set(PLUGIN_VERSION_TEXT ${arg_VERSION})
  _sfse_plugin_rc_text(PLUGIN_NAME_TEXT "${arg_NAME}")
  _sfse_plugin_rc_text(PLUGIN_AUTHOR_TEXT "${arg_AUTHOR}")
  configure_file(${QUENDERIL_PLUGIN_FILES}/QuenderilPluginVersion.rc.in ${generated}/PluginVersion.rc @ONLY)

  # A module: a DLL that the host loads by name, with no import library.
  add_library(${target} MODULE ${arg_SOURCES} ${generated}/PluginVersionRecord.cpp ${generated}/PluginVersion.rc)
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Quenderil::sfse)
  if(arg_WARNINGS)
    target_link_libraries(${target} PRIVATE Quenderil::warnings)
  endif()
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_NAME} SUFFIX .dll)
  # The build folder's files too (the generated sources, the staged fmt and
  # spdlog headers, whose assertions name their file), wherever it lies.
  target_compile_options(${target} PRIVATE
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/= -fmacro-prefix-map=${CMAKE_BINARY_DIR}/=)
  # No build time in the PE header, here nor from the strip below (which
  # takes SOURCE_DATE_EPOCH), so a download can be checked against the release's.
  target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)

  # What players get: the same DLL without symbols, in release/.
  set(release_file ${CMAKE_CURRENT_BINARY_DIR}/release/${arg_NAME}.dll)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/release
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
      ${CMAKE_STRIP} --strip-all -o ${release_file} $<TARGET_FILE:${target}>
    VERBATIM)

  # The release archive: the DLL where mod managers expect it, the texts beside Data/.
  find_program(ZIP_PROGRAM zip REQUIRED)
  set(entries "Data/SFSE/Plugins/${arg_NAME}.dll=${release_file}")
  foreach(text IN LISTS arg_TEXTS)
    get_filename_component(text ${text} ABSOLUTE)
    get_filename_component(text_name ${text} NAME)
    string(APPEND entries ",${text_name}=${text}")
  endforeach()
  set(archive ${CMAKE_BINARY_DIR}/release/${arg_NAME}-${arg_VERSION}.zip)
  set(definitions
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DSTAGING=${CMAKE_BINARY_DIR}/release/staging/${arg_NAME}
    -DZIP=${ZIP_PROGRAM}
    "-DENTRIES=${entries}")
  add_custom_target(${target}_release_archive
    COMMAND ${CMAKE_COMMAND} ${definitions} -DARCHIVE=${archive}
      -P ${QUENDERIL_PLUGIN_FILES}/WriteReleaseArchive.cmake
    DEPENDS ${target} ${arg_TEXTS}
    VERBATIM)
  set_target_properties(${target} PROPERTIES
    SFSE_PLUGIN_RELEASE_FILE ${release_file}
    SFSE_PLUGIN_RELEASE_ARCHIVE ${archive}
    SFSE_PLUGIN_ARCHIVE_DEFINITIONS "${definitions}")
endfunction()
