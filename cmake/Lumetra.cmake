# Project-wide helpers for our own targets.

# Warnings and include root for a target of ours.
function(lumetra_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND LUMETRA_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

# lumetra_library(name SOURCES ... DEPS ...): one library per subsystem folder.
function(lumetra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lumetra_${name} STATIC ${ARG_SOURCES})
  add_library(lumetra::${name} ALIAS lumetra_${name})
  target_include_directories(lumetra_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(lumetra_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  lumetra_defaults(lumetra_${name})
endfunction()

# lumetra_test(name SOURCES ... DEPS ... LABELS ...): one GoogleTest executable, its cases
# registered with ctest.
function(lumetra_test name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  lumetra_defaults(${name})
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
