# Shared build settings and the helpers every folder uses.

add_library(morvane_warnings INTERFACE)
target_compile_options(morvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  $<$<BOOL:${MORVANE_WERROR}>:-Werror>)
# GCC 12 at -O3 reports overlapping copies inside std::string's own operator+ ("x" + str) that
# cannot happen (its bug 105329); the warning stays on for every other compiler.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(morvane_warnings INTERFACE -Wno-restrict)
endif()

# Include root is the top of the tree: includes read "access/value_reader.h".
set(MORVANE_INCLUDE_ROOT ${PROJECT_SOURCE_DIR})

# add_morvane_layer(name SOURCES... [DEPS ...]): one static library per layer.
function(add_morvane_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(morvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(morvane_${name} PUBLIC ${MORVANE_INCLUDE_ROOT})
  target_link_libraries(morvane_${name} PUBLIC ${ARG_DEPS} PRIVATE morvane_warnings)
endfunction()

# add_morvane_test(name SOURCES... [DEPS ...]): one GoogleTest program, discovered by CTest.
function(add_morvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${MORVANE_INCLUDE_ROOT})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main morvane_warnings)
  target_compile_definitions(${name} PRIVATE
    MORVANE_CORPUS_DIR="${MORVANE_CORPUS}"
    MORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
