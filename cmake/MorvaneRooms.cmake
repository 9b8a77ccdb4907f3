# The client's rooms (tools/*/): one static library each, and the rule of what each may use,
# checked at build time in two ways, so breaking it fails `cmake --build`:
# - includes: before a room compiles, its sources are scanned for an #include of a folder it
#   may not use (cmake/CheckRoomIncludes.cmake); one such line fails the build, naming it;
# - links: each room is linked alone, whole, into a shared object with --no-undefined against
#   only what it may use, so a call into anything else is an undefined reference there.

# add_morvane_room(name SOURCES ... [DEPS targets...] FORBID include-prefixes...)
function(add_morvane_room name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FORBID" ${ARGN})
  set(room morvane_tools_${name})
  add_library(${room} STATIC ${ARG_SOURCES})
  target_include_directories(${room} PUBLIC ${MORVANE_INCLUDE_ROOT})
  target_link_libraries(${room} PUBLIC ${ARG_DEPS} PRIVATE morvane_warnings)

  set(sources "")
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${absolute})
  endforeach()
  file(GLOB headers ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(APPEND sources ${headers})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${room}.includes-checked)
  string(REPLACE ";" "," forbidden "${ARG_FORBID}")
  string(REPLACE ";" "," scanned "${sources}")
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DROOM=tools/${name} "-DFORBID=${forbidden}" "-DSOURCES=${scanned}"
            -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/CheckRoomIncludes.cmake
    VERBATIM
    DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckRoomIncludes.cmake
    COMMENT "Checking what tools/${name} includes")
  add_custom_target(${room}_includes DEPENDS ${stamp})
  add_dependencies(${room} ${room}_includes)

  set(empty ${CMAKE_CURRENT_BINARY_DIR}/${room}_link_check.cpp)
  file(WRITE ${empty} "// The room's own code is all this library holds.\n")
  add_library(${room}_link_check SHARED ${empty})
  target_link_libraries(${room}_link_check PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${room}>" ${ARG_DEPS})
  target_link_options(${room}_link_check PRIVATE -Wl,--no-undefined)
  set_target_properties(${room}_link_check PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
