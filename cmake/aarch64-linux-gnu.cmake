# Cross build for 64-bit ARM Linux: Debian's aarch64-linux-gnu compilers against an arm64
# root (scripts/aarch64_root.sh makes one) named by LATTICE_AARCH64_ROOT, given with -D or
# in the environment. The tests run under qemu-user with that root's loader and libraries.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DLATTICE_AARCH64_ROOT=/path/to/root -DLATTICE_FHE_BUILD_PROGRAMS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

if(NOT LATTICE_AARCH64_ROOT)
  set(LATTICE_AARCH64_ROOT "$ENV{LATTICE_AARCH64_ROOT}")
endif()
if(NOT IS_DIRECTORY "${LATTICE_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "LATTICE_AARCH64_ROOT (\"${LATTICE_AARCH64_ROOT}\") is not an arm64 root")
endif()
# The compiler checks configure projects of their own, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LATTICE_AARCH64_ROOT)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${LATTICE_AARCH64_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${LATTICE_AARCH64_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
    "${LATTICE_AARCH64_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${LATTICE_AARCH64_ROOT}/usr/share/pkgconfig")

# qemu is called by name: the host need not register it for arm64 programs (binfmt).
# -L makes it load the root's loader, which then takes the root's libraries.
find_program(LATTICE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${LATTICE_QEMU_AARCH64};-L;${LATTICE_AARCH64_ROOT}")
