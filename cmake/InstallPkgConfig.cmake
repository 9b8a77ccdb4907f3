# Install step: writes morvane.pc for the prefix being installed to and installs it. A run path
# is added only outside /usr, where the loader would not find the library by itself.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(rpath "")
if(NOT prefix STREQUAL "/usr")
  set(rpath " -Wl,-rpath,${prefix}/${MORVANE_PC_LIBDIR}")
endif()
get_filename_component(template_dir "${MORVANE_PC_TEMPLATE}" DIRECTORY)
configure_file("${MORVANE_PC_TEMPLATE}" "${template_dir}/pc/morvane.pc" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${MORVANE_PC_LIBDIR}/pkgconfig" TYPE FILE
  FILES "${template_dir}/pc/morvane.pc")
