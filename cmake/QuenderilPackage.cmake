# The framework as an installed CMake package, Quenderil:
#   cmake --install build/windows --prefix <folder>
# installs the public headers (include/), the static libraries, and in
# lib/cmake/Quenderil the package, its one call add_sfse_plugin and the cross
# toolchain it was built with. The exported targets are Quenderil::sfse (with
# Quenderil::rel and Quenderil::common) and the warning set Quenderil::warnings.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
set(QUENDERIL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quenderil)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS framework_common framework_rel framework_sfse project_warnings fmt_headers spdlog_headers
  EXPORT QuenderilTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QuenderilTargets NAMESPACE Quenderil:: DESTINATION ${QUENDERIL_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QuenderilConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QuenderilConfig.cmake
  INSTALL_DESTINATION ${QUENDERIL_PACKAGE_DIR})
# The shared table's name and layout are shared with every other plug-in of the
# process; a change there is a new major version.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuenderilConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QuenderilConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/QuenderilConfigVersion.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QuenderilThirdParty.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QuenderilPlugin.cmake
  ${CMAKE_CURRENT_LIST_DIR}/QuenderilPluginRecord.cpp.in
  ${CMAKE_CURRENT_LIST_DIR}/QuenderilPluginVersion.rc.in
  ${CMAKE_CURRENT_LIST_DIR}/WriteReleaseArchive.cmake
  ${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake
  DESTINATION ${QUENDERIL_PACKAGE_DIR})
