# Installs one of our libraries the way applications expect to find it:
# the header in include/, the library in lib/, a CMake package <name>Config.cmake
# (target <name>::<name>) and a pkg-config file <name>.pc.
#   ferrow_install_library(<target> HEADERS h... [REQUIRES pkg...] [DEPENDS pkg...])
# REQUIRES: pkg-config modules this one needs; DEPENDS: CMake packages it needs.
include(CMakePackageConfigHelpers)

function(ferrow_install_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS;REQUIRES;DEPENDS" ${ARGN})
  install(TARGETS ${target} EXPORT ${target}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${target}Targets NAMESPACE ${target}::
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})

  set(PKG_NAME ${target})
  set(PKG_DEPENDS "")
  foreach(dep IN LISTS ARG_DEPENDS)
    string(APPEND PKG_DEPENDS "find_dependency(${dep})\n")
  endforeach()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/LibraryConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${target})

  string(REPLACE ";" " " PKG_REQUIRES "${ARG_REQUIRES}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
