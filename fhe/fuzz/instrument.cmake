# Included by the top CMakeLists.txt when LATTICE_FUZZ is on, before any target exists:
# every library of the tree is built with ASan, UBSan (aborting on the first report) and
# GCC's trace-pc / trace-cmp coverage, which only the fuzz targets of fhe/fuzz can link
# (they bring the hooks). The tree builds no tests: use it for the target fuzz alone.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "LATTICE_FUZZ: the fuzz build uses GCC's coverage instrumentation; configure with g++")
endif()
file(GLOB LATTICE_LIBFUZZER /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
if(NOT LATTICE_LIBFUZZER)
  message(FATAL_ERROR "LATTICE_FUZZ: libFuzzer's runtime not found (install libclang-rt-16-dev or another libclang-rt-*-dev)")
endif()
list(GET LATTICE_LIBFUZZER -1 LATTICE_LIBFUZZER)
set(LATTICE_FHE_BUILD_TESTS OFF CACHE BOOL "" FORCE)
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
                    -fsanitize-coverage=trace-pc,trace-cmp)
add_link_options(-fsanitize=address,undefined)
