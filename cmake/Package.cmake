# The CMake package and the pkg-config file. Both find the rest of the installation from where they
# lie, so the prefix may be chosen as late as `cmake --install --prefix`, and the tree may be moved.

include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Dot1x)
install(EXPORT Dot1x NAMESPACE Dot1x:: FILE Dot1xConfig.cmake DESTINATION ${package_dir})
write_basic_package_version_file(Dot1xConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/Dot1xConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH libdir_to_includedir
  ${CMAKE_INSTALL_FULL_LIBDIR} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/dot1x.pc.in dot1x.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dot1x.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
