# cmake -P consume_test.cmake: the example built as a user builds it, then run.
#   MODE=installed:    the build tree BUILD_DIR installed into WORK_DIR/prefix, its
#                      umbrella headers compiled alone, the example found by find_package
#                      (and linked once more by hand with pkg-config's flags);
#   MODE=subdirectory: the example with the source tree SOURCE_DIR as a subdirectory.
# GENERATOR, CXX, LAUNCHER (optional) and LIBDIR are the calling build's.
foreach(v MODE SOURCE_DIR BUILD_DIR WORK_DIR GENERATOR CXX LIBDIR)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "consume_test.cmake: ${v} not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${status}): ${line}")
  endif()
endfunction()

set(configure -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CXX})
if(LAUNCHER)
  list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER})
endif()
set(example ${WORK_DIR}/example)

if(MODE STREQUAL "installed")
  set(prefix ${WORK_DIR}/prefix)
  # A fresh prefix, so that no header left from an earlier install hides a missing one.
  file(REMOVE_RECURSE ${prefix})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/headers -B ${WORK_DIR}/headers ${configure}
      -DCMAKE_PREFIX_PATH=${prefix})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/headers -j 2)
  run(${WORK_DIR}/headers/ring_main)
  # The pkg-config form of the same install: the example compiled and linked by hand.
  find_program(PKG_CONFIG pkg-config REQUIRED)
  set(pc ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig ${PKG_CONFIG})
  execute_process(COMMAND ${pc} --cflags --libs latticefhe-fhe OUTPUT_VARIABLE flags RESULT_VARIABLE status
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "pkg-config finds no latticefhe-fhe under ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${LAUNCHER} ${CXX} -O2 ${SOURCE_DIR}/examples/gate.cpp -o ${WORK_DIR}/gate_pkgconfig ${flags})
  list(APPEND configure -DCMAKE_PREFIX_PATH=${prefix})
elseif(MODE STREQUAL "subdirectory")
  list(APPEND configure -DLATTICE_FHE_SOURCE_DIR=${SOURCE_DIR})
else()
  message(FATAL_ERROR "consume_test.cmake: MODE is installed or subdirectory, not ${MODE}")
endif()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${example} ${configure})
run(${CMAKE_COMMAND} --build ${example} -j 2)
run(${example}/gate)
