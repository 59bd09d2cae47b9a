cmake_minimum_required(VERSION 3.25)
# Fails when a built DLL or program imports anything but a system DLL
# (a MinGW runtime DLL would keep the plug-in from loading in the game).
set(system_dlls
  kernel32.dll user32.dll shell32.dll ole32.dll version.dll advapi32.dll
  msvcrt.dll ntdll.dll ucrtbase.dll ws2_32.dll bcrypt.dll gdi32.dll)

# Only the project's own output folders: the Wine prefix links back to "/".
file(GLOB_RECURSE binaries
  ${BINARY_DIR}/plugin/*.dll ${BINARY_DIR}/plugin/*.exe
  ${BINARY_DIR}/tests/*.dll ${BINARY_DIR}/tests/*.exe
  ${BINARY_DIR}/bench/*.exe)
list(FILTER binaries EXCLUDE REGEX "/CMakeFiles/")
if(NOT binaries)
  message(FATAL_ERROR "no binaries found under ${BINARY_DIR}")
endif()

set(failures "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    list(APPEND failures "${binary}: objdump failed")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(entry IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${entry}")
    string(TOLOWER "${dll}" dll)
    string(STRIP "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      list(APPEND failures "${binary} imports ${dll}")
    endif()
  endforeach()
endforeach()

list(LENGTH binaries count)
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "non-system imports:\n${text}")
endif()
message(STATUS "${count} binaries import system DLLs only")
