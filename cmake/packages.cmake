# The test programs' main (lattice/utils/testing): GoogleTest's, run in the floating-point
# mode LATTICE_TEST_FP_MODE names, with a check after each test that the mode is intact.
if(BUILD_TESTING AND NOT TARGET lattice_test_main)
  add_library(lattice_test_main STATIC ${PROJECT_SOURCE_DIR}/lattice/utils/testing/fp_mode_main.cpp)
  target_include_directories(lattice_test_main PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_features(lattice_test_main PUBLIC cxx_std_23)
  target_link_libraries(lattice_test_main PUBLIC GTest::gtest)
endif()

# add_package(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]
#             [TESTS ...] [TEST_DEPS ...])
# One static library per package (an INTERFACE library when it has no sources),
# and one test executable per package, registered with CTest as one test. Its users
# include its headers from the repository root (the install's include/) in C++23.
# While PACKAGE_INSTALL is set, the library and the package folder's headers (not
# those of its tests) are installed, the library exported as LatticeFHE::<target>.
function(add_package target)
  cmake_parse_arguments(P "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;TESTS;TEST_DEPS" ${ARGN})
  if(P_SOURCES)
    add_library(${target} STATIC ${P_SOURCES})
    target_link_libraries(${target} PUBLIC ${P_PUBLIC_DEPS} PRIVATE ${P_PRIVATE_DEPS})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${P_PUBLIC_DEPS})
    set(scope INTERFACE)
  endif()
  target_include_directories(${target} ${scope}
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} ${scope} cxx_std_23)
  if(PACKAGE_INSTALL)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER headers EXCLUDE REGEX "_test(_[a-z_]+)?\\.h$")
    file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${dir})
    install(TARGETS ${target} EXPORT LatticeFHETargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  if(P_TESTS AND BUILD_TESTING)
    add_executable(${target}_test ${P_TESTS})
    target_link_libraries(${target}_test PRIVATE ${target} ${P_TEST_DEPS} lattice_test_main)
    add_test(NAME ${target} COMMAND ${target}_test)
  endif()
endfunction()

# add_package_dir(<target> [EXCLUDE <regex>] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# The same, with the sources found in the package folder itself: every *.cpp is a
# library source except *_test.cpp, which make up the package's test executable.
# EXCLUDE leaves out the sources whose names match it.
function(add_package_dir target)
  cmake_parse_arguments(P "" "EXCLUDE" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(P_EXCLUDE)
    list(FILTER all_sources EXCLUDE REGEX "${P_EXCLUDE}")
  endif()
  set(sources "")
  set(tests "")
  foreach(f IN LISTS all_sources)
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  add_package(${target}
    SOURCES ${sources}
    PUBLIC_DEPS ${P_PUBLIC_DEPS}
    PRIVATE_DEPS ${P_PRIVATE_DEPS}
    TESTS ${tests}
    TEST_DEPS ${P_TEST_DEPS})
endfunction()

# split_long_tests(<package target>)
# The package's GoogleTest suites named Long* leave its default test and make up a
# second one, <target>_long, labelled long: `make test-long` runs it, `make test` not.
function(split_long_tests target)
  if(BUILD_TESTING)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "GTEST_FILTER=-Long*")
    add_test(NAME ${target}_long COMMAND ${target}_test --gtest_filter=Long*)
    set_tests_properties(${target}_long PROPERTIES LABELS long TIMEOUT 3600)
  endif()
endfunction()

# add_demo_program(<name> [PRIVATE_DEPS ...] [LONG_TESTS])
# A demonstration program in its folder: the scenario library fhe_demos_<name> from
# <name>.cpp over the harness, the program <name> from main.cpp over that library, and
# the tests from <name>_test.cpp, which find the built program at <NAME>_PATH.
# LONG_TESTS: its Long* suites make up a test of their own (split_long_tests).
function(add_demo_program name)
  cmake_parse_arguments(P "LONG_TESTS" "" "PRIVATE_DEPS" ${ARGN})
  set(lib fhe_demos_${name})
  add_package(${lib}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp
    PUBLIC_DEPS fhe_demos_harness cli
    PRIVATE_DEPS ${P_PRIVATE_DEPS}
    TESTS ${CMAKE_CURRENT_SOURCE_DIR}/${name}_test.cpp)
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${lib})
  if(BUILD_TESTING)
    string(TOUPPER ${name} upper)
    target_compile_definitions(${lib}_test PRIVATE ${upper}_PATH="$<TARGET_FILE:${name}>")
    add_dependencies(${lib}_test ${name})
    if(P_LONG_TESTS)
      split_long_tests(${lib})
    endif()
  endif()
endfunction()

# add_fp_mode_tests(<package target> [FAST <gtest filter>])
# The package's tests in each floating-point mode a caller may leave (LATTICE_TEST_FP_MODE,
# lattice/utils/testing/fp_modes.h) under each path choice (LATTICE_PATH_CHOICE):
# <target>_fp_<mode>_<path>, labelled long, with the filter of the package's default test;
# the float and timed choices at the AVX2 level, where the choice is made, the integer
# one at this machine's level. FAST: <target>_fp_<mode> in the default run, the filter's
# tests with the double-precision path forced. Called after the package's default test
# has its filter.
function(add_fp_mode_tests target)
  cmake_parse_arguments(P "" "FAST" "" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  get_test_property(${target} ENVIRONMENT base_env)
  if(NOT base_env)
    set(base_env "")
  endif()
  foreach(mode upward downward towardzero ftz-daz)
    foreach(path integer float timed)
      set(name ${target}_fp_${mode}_${path})
      set(env "${base_env};LATTICE_TEST_FP_MODE=${mode};LATTICE_PATH_CHOICE=${path}")
      if(NOT path STREQUAL "integer")
        set(env "${env};LATTICE_CPU_CAP=avx2")
      endif()
      add_test(NAME ${name} COMMAND ${target}_test)
      set_tests_properties(${name} PROPERTIES LABELS long ENVIRONMENT "${env}")
    endforeach()
    if(P_FAST)
      add_test(NAME ${target}_fp_${mode} COMMAND ${target}_test --gtest_filter=${P_FAST})
      set_tests_properties(${target}_fp_${mode} PROPERTIES
        ENVIRONMENT "LATTICE_TEST_FP_MODE=${mode};LATTICE_PATH_CHOICE=float;LATTICE_CPU_CAP=avx2")
    endif()
  endforeach()
endfunction()
