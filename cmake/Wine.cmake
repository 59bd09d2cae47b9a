# Windows programs built here run under Wine, in a prefix of the build's own:
# tests never touch the user's own prefix or home folder.
find_program(WINE_EXECUTABLE wine REQUIRED)
find_program(WINEBOOT_EXECUTABLE wineboot REQUIRED)
find_program(WINESERVER_EXECUTABLE wineserver REQUIRED)

set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(WINE_HOME ${CMAKE_BINARY_DIR}/winehome)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)

if(NOT EXISTS ${WINE_PREFIX}/system.reg)
  message(STATUS "Creating the Wine prefix ${WINE_PREFIX}")
  execute_process(COMMAND ${WINE_RUN} --boot RESULT_VARIABLE wine_boot_result)
  if(NOT wine_boot_result EQUAL 0)
    message(FATAL_ERROR "Could not create the Wine prefix ${WINE_PREFIX}")
  endif()
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE_RUN})
