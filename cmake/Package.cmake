# What `cmake --install` lays out under its prefix: the library with its
# exported header, a CMake package and a pkg-config file to find it, and (from
# their own directories) the Java class's jar and the tools. Every file names
# its place relative to the prefix, so the prefix can be chosen at install time.
include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/OrlixCore)

install(TARGETS OrlixCore EXPORT OrlixCoreTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/main/driver/include/OrlixCore.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The library needs the HAL it was built against at run time; the simulated
# one is part of this project, so it comes along.
if(ORLIX_HAL_BACKEND STREQUAL "sim")
  install(TARGETS OrlixSimHal
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT OrlixCoreTargets NAMESPACE OrlixCore:: DESTINATION ${package_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/OrlixCoreConfig.cmake.in
  ${CMAKE_BINARY_DIR}/OrlixCoreConfig.cmake
  INSTALL_DESTINATION ${package_dir})
# The exported functions and the frame record stay the same within a year's versions.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/OrlixCoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/OrlixCoreConfig.cmake ${CMAKE_BINARY_DIR}/OrlixCoreConfigVersion.cmake
  DESTINATION ${package_dir})

# pkg-config finds the prefix from where the file lies.
file(RELATIVE_PATH pc_prefix_from_pcfiledir /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" pc_prefix_from_pcfiledir ${pc_prefix_from_pcfiledir})
configure_file(${CMAKE_CURRENT_LIST_DIR}/OrlixCore.pc.in ${CMAKE_BINARY_DIR}/OrlixCore.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/OrlixCore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
