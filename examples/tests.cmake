# The example built against this build's install and against this source tree as a
# subdirectory (which compiles the libraries again, those the example links only).
foreach(mode installed subdirectory)
  add_test(NAME example_${mode}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DWORK_DIR=${PROJECT_BINARY_DIR}/examples/${mode} "-DGENERATOR=${CMAKE_GENERATOR}"
            -DCXX=${CMAKE_CXX_COMPILER} -DLAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER} -DLIBDIR=${CMAKE_INSTALL_LIBDIR}
            -P ${PROJECT_SOURCE_DIR}/examples/consume_test.cmake)
  set_tests_properties(example_${mode} PROPERTIES TIMEOUT 1200)
endforeach()
# The subdirectory build compiles the libraries a second time: minutes on a small
# machine, so it runs with the long tests.
set_tests_properties(example_subdirectory PROPERTIES LABELS long)
