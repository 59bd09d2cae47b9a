# Writes the release archive so that one commit gives the same bytes wherever,
# whenever and by whom it is built, then prints the archive's SHA-256 for the
# release page. Each file is staged with fixed permissions and the commit's
# time, and zipped in the order given, without the extra fields that would
# carry the builder's user or the files' access times, the time taken as UTC.
#
#   cmake -DSOURCE_DIR=<checkout> -DARCHIVE=<zip> -DSTAGING=<folder> -DZIP=<zip program>
#         -DENTRIES=<name in archive>=<file>,... -P WriteReleaseArchive.cmake

cmake_minimum_required(VERSION 3.25)

# The time of every entry: SOURCE_DATE_EPOCH when the builder sets it, else the
# commit's, else the earliest time a ZIP entry can hold (1980-01-01).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    set(epoch 315532800)
  endif()
endif()

file(REMOVE_RECURSE ${STAGING})
file(REMOVE ${ARCHIVE})
string(REPLACE "," ";" entries "${ENTRIES}")
set(names "")
foreach(entry IN LISTS entries)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
  if(NOT matched)
    message(FATAL_ERROR "an entry is <name in archive>=<file>, not ${entry}")
  endif()
  set(name ${CMAKE_MATCH_1})
  get_filename_component(folder ${STAGING}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  file(COPY_FILE ${CMAKE_MATCH_2} ${STAGING}/${name})
  file(CHMOD ${STAGING}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -d @${epoch} ${STAGING}/${name} COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND names ${name})
endforeach()

get_filename_component(archive_folder ${ARCHIVE} DIRECTORY)
file(MAKE_DIRECTORY ${archive_folder})
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -q ${ARCHIVE} ${names}
  WORKING_DIRECTORY ${STAGING} COMMAND_ERROR_IS_FATAL ANY)
file(SHA256 ${ARCHIVE} hash)
get_filename_component(archive_name ${ARCHIVE} NAME)
message("SHA-256 of ${archive_name}: ${hash}")
