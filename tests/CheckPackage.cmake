cmake_minimum_required(VERSION 3.25)
# Writes the release archive as the release_archive target does (-DWRITER and its
# definitions) and fails unless it holds exactly the DLL where mod managers
# expect it and, beside Data/, the player's guide and the message texts as
# built (-DGUIDE, -DMESSAGES); unless it comes out the same, byte for byte,
# when written again from files of other times and permissions; and unless
# the DLL (-DPLUGIN) carries no build time in its PE header.
include(${WRITER})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${ARCHIVE} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot list ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$|^$")
list(SORT entries)
set(expected "Data/SFSE/Plugins/Tormelquistravando.dll;Tormelquistravando-Messages.txt;Tormelquistravando-README.txt")
if(NOT entries STREQUAL expected)
  message(FATAL_ERROR "the release archive holds\n  ${entries}\nnot\n  ${expected}")
endif()

set(unpacked ${BINARY_DIR}/release/unpacked)
file(REMOVE_RECURSE ${unpacked})
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ARCHIVE} WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ARCHIVE}")
endif()
foreach(built IN ITEMS "${GUIDE}" "${MESSAGES}")
  get_filename_component(name "${built}" NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${unpacked}/${name} ${built} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the release archive's ${name} is not the one built, ${built}")
  endif()
endforeach()

# Written again from copies of the same files, of this moment and writable by
# all: the archive may depend on their contents only.
set(first ${ARCHIVE})
set(again ${BINARY_DIR}/release/again)
file(REMOVE_RECURSE ${again})
file(MAKE_DIRECTORY ${again}/files)
foreach(built IN ITEMS "${PLUGIN}" "${GUIDE}" "${MESSAGES}")
  get_filename_component(name "${built}" NAME)
  file(COPY_FILE ${built} ${again}/files/${name})
  file(CHMOD ${again}/files/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ GROUP_WRITE WORLD_READ WORLD_WRITE)
  string(REPLACE "=${built}" "=${again}/files/${name}" ENTRIES "${ENTRIES}")
endforeach()
set(ARCHIVE ${again}/again.zip)
set(STAGING ${again}/staging)
include(${WRITER})
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${ARCHIVE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the release archive written again differs from ${first}: it depends on the files' times or permissions")
endif()

# The PE header's TimeDateStamp: 4 bytes, 8 after the "PE\0\0" that the
# 32-bit offset at byte 0x3C points to.
file(READ ${PLUGIN} offset OFFSET 60 LIMIT 4 HEX)
string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" offset "${offset}")
math(EXPR stamp_at "0x${offset} + 8")
file(READ ${PLUGIN} stamp OFFSET ${stamp_at} LIMIT 4 HEX)
math(EXPR signature_at "0x${offset}")
file(READ ${PLUGIN} signature OFFSET ${signature_at} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${PLUGIN} has no PE header where its DOS header points")
endif()
if(NOT stamp STREQUAL "00000000")
  message(FATAL_ERROR "${PLUGIN} carries a build time (0x${stamp}, little-endian) in its PE header: two builds of one commit differ")
endif()
