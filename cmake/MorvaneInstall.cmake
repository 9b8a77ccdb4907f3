# Install rules of the whole package: client, module, platform library, public headers, the
# sample, CMake and pkg-config files. Included by the top-level CMakeLists after the layers.
# bin/morvane finds lib/libmorvane.so beside itself and the platform through its RPATH.
# Plain lib/, not a multiarch directory: the client looks exactly in ../lib.
set(MORVANE_INSTALL_LIBDIR lib)
set(MORVANE_INSTALL_INCLUDEDIR include/morvane)
install(TARGETS morvane_client RUNTIME DESTINATION bin)
install(TARGETS morvane_platform LIBRARY DESTINATION ${MORVANE_INSTALL_LIBDIR})
if(TARGET morvane)
  install(TARGETS morvane LIBRARY DESTINATION ${MORVANE_INSTALL_LIBDIR})
endif()
# The structure reader's C interface, beside the platform library where the Python package
# looks for both.
install(TARGETS morvane_structure_capi LIBRARY DESTINATION ${MORVANE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/capi/c_api.h DESTINATION ${MORVANE_INSTALL_INCLUDEDIR}/capi)
file(GLOB MORVANE_PLATFORM_HEADERS ${PROJECT_SOURCE_DIR}/platform/*.h)
install(FILES ${MORVANE_PLATFORM_HEADERS} DESTINATION ${MORVANE_INSTALL_INCLUDEDIR}/platform)
install(FILES ${PROJECT_SOURCE_DIR}/boundary/morvane_interface.h
  DESTINATION ${MORVANE_INSTALL_INCLUDEDIR}/boundary)
install(FILES ${MORVANE_SAMPLE} DESTINATION share/morvane)

include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/MorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/MorvaneConfig.cmake
  INSTALL_DESTINATION ${MORVANE_INSTALL_LIBDIR}/cmake/Morvane
  PATH_VARS MORVANE_INSTALL_LIBDIR MORVANE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/cmake/MorvaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/cmake/MorvaneConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/MorvaneConfigVersion.cmake
  DESTINATION ${MORVANE_INSTALL_LIBDIR}/cmake/Morvane)
# The .pc file names the prefix installed to (known only at install time: --prefix, or /usr
# in the Debian package), so its paths are plain.
set(prefix "@prefix@")
set(rpath "@rpath@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvane.pc.in ${PROJECT_BINARY_DIR}/cmake/morvane.pc.in
  @ONLY)
install(CODE "set(MORVANE_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/cmake/morvane.pc.in\")
  set(MORVANE_PC_LIBDIR \"${MORVANE_INSTALL_LIBDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallPkgConfig.cmake)
