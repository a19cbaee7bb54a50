# The two targets a user links, the same names whether found installed or added as a
# subdirectory: LatticeFHE::lattice, every lattice library, and LatticeFHE::fhe, the
# gate library with everything under it. Installed: the CMake package LatticeFHE and a
# pkg-config file for each (latticefhe-lattice, latticefhe-fhe).
include(CMakePackageConfigHelpers)

# Highest layer first: the order a static link needs.
set(LATTICE_LIBRARIES
  lattice_blindrot lattice_rgsw lattice_rlwe lattice_ringqp lattice_ring
  lattice_factorization lattice_sampling lattice_bignum lattice_structs lattice_buffer lattice_utils)
set(FHE_LIBRARIES fhe fhe_objstream)

add_library(lattice INTERFACE)
target_link_libraries(lattice INTERFACE ${LATTICE_LIBRARIES})
add_library(LatticeFHE::lattice ALIAS lattice)
add_library(LatticeFHE::fhe ALIAS fhe)
install(TARGETS lattice EXPORT LatticeFHETargets)

set(LATTICE_FHE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/LatticeFHE)
install(EXPORT LatticeFHETargets NAMESPACE LatticeFHE:: DESTINATION ${LATTICE_FHE_CMAKE_DIR})
configure_package_config_file(cmake/LatticeFHEConfig.cmake.in ${PROJECT_BINARY_DIR}/LatticeFHEConfig.cmake
  INSTALL_DESTINATION ${LATTICE_FHE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LatticeFHEConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LatticeFHEConfig.cmake ${PROJECT_BINARY_DIR}/LatticeFHEConfigVersion.cmake
  DESTINATION ${LATTICE_FHE_CMAKE_DIR})

# The pkg-config files find the prefix from their own place, so an install tree can move.
file(RELATIVE_PATH PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" PC_PREFIX_FROM_PCFILEDIR "${PC_PREFIX_FROM_PCFILEDIR}")
list(TRANSFORM LATTICE_LIBRARIES PREPEND -l OUTPUT_VARIABLE PC_LATTICE_LIBS)
list(JOIN PC_LATTICE_LIBS " " PC_LATTICE_LIBS)
list(TRANSFORM FHE_LIBRARIES PREPEND -l OUTPUT_VARIABLE PC_FHE_LIBS)
list(JOIN PC_FHE_LIBS " " PC_FHE_LIBS)
foreach(pc latticefhe-lattice latticefhe-fhe)
  configure_file(cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
