# Project-wide helpers for our own targets.

# Warnings and include root for a target of ours.
function(lumetra_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
  # g++ takes a source read into a batch for a header, and a type of a source's own anonymous
  # namespace inside its class for one that headers could spread.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND LUMETRA_UNITY_BUILD)
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND LUMETRA_THREAD_SAFETY)
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

# LUMETRA_TEST_CODE_FLAGS: compile options for the code of the test and benchmark programs only,
# after the build type's (the sanitizer presets compile it at -O0: it is most of what they
# compile, and the libraries it drives keep their own optimisation).
set(LUMETRA_TEST_CODE_FLAGS "" CACHE STRING "Compile options for the test and benchmark programs' own code")

function(lumetra_test_code target)
  if(LUMETRA_TEST_CODE_FLAGS)
    separate_arguments(flags UNIX_COMMAND "${LUMETRA_TEST_CODE_FLAGS}")
    target_compile_options(${target} PRIVATE ${flags})
  endif()
endfunction()

# lumetra_library(name SOURCES ... DEPS ... PUBLIC_DEPS ...): one library per layer folder. DEPS
# are linked PRIVATE, so a layer reaches only what it asks for; PUBLIC_DEPS are the third-party
# libraries whose headers a layer's own headers include.
function(lumetra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(lumetra_${name} STATIC ${ARG_SOURCES})
  add_library(lumetra::${name} ALIAS lumetra_${name})
  target_include_directories(lumetra_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(lumetra_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
  lumetra_defaults(lumetra_${name})
endfunction()

# lumetra_test(name SOURCES ... DEPS ... LABELS ... [STAND_IN_MODELS] [RESOURCES] [RESOURCE_LOCK lock]):
# one GoogleTest executable, its cases registered with ctest. STAND_IN_MODELS: the test reads the
# generated stand-in models (tests/models) from LUMETRA_TEST_MODELS_DIR. RESOURCES: it loads PDFium
# from the build tree's resource folder, LUMETRA_RESOURCE_DIR. RESOURCE_LOCK: no other test holding
# the same lock runs beside its cases.
function(lumetra_test name)
  if(NOT LUMETRA_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "STAND_IN_MODELS;RESOURCES" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if("slow" IN_LIST ARG_LABELS AND NOT LUMETRA_SLOW_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  lumetra_defaults(${name})
  lumetra_test_code(${name})
  if(ARG_STAND_IN_MODELS)
    add_dependencies(${name} lumetra_test_models)
    target_compile_definitions(${name} PRIVATE
      LUMETRA_TEST_MODELS_DIR="${LUMETRA_TEST_MODELS_DIR}")
  endif()
  if(ARG_RESOURCES)
    target_compile_definitions(${name} PRIVATE LUMETRA_RESOURCE_DIR="${LUMETRA_RESOURCE_DIR}")
    if(TARGET pdfium_resource)
      add_dependencies(${name} pdfium_resource)
    endif()
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" ${lock} DISCOVERY_TIMEOUT 60)
  if("unit" IN_LIST ARG_LABELS)
    add_dependencies(lumetra_unit_tests ${name})
  endif()
endfunction()
