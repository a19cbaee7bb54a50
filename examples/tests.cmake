# The README's library lines run as written (examples/readme_test.sh), with this build's
# generator, compiler and launcher: against this build's install, and in full, which
# builds the libraries twice more (once installed, once with the example), so it runs
# with the long tests.
set(example_env CMAKE_GENERATOR=${CMAKE_GENERATOR} CXX=${CMAKE_CXX_COMPILER})
if(CMAKE_CXX_COMPILER_LAUNCHER)
  list(APPEND example_env CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
add_test(NAME example_installed
  COMMAND bash ${PROJECT_SOURCE_DIR}/examples/readme_test.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/examples/installed installed ${PROJECT_BINARY_DIR})
add_test(NAME readme_libraries
  COMMAND bash ${PROJECT_SOURCE_DIR}/examples/readme_test.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/examples/readme all)
set_tests_properties(example_installed PROPERTIES ENVIRONMENT "${example_env}" TIMEOUT 1200)
set_tests_properties(readme_libraries PROPERTIES ENVIRONMENT "${example_env}" TIMEOUT 3600 LABELS long)

# The build type that no choice gives, and that a choice keeps, for this tree and the example.
add_test(NAME example_build_type
  COMMAND bash ${PROJECT_SOURCE_DIR}/examples/build_type_test.sh ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/examples/build_type)
set_tests_properties(example_build_type PROPERTIES ENVIRONMENT "${example_env}" TIMEOUT 600)
