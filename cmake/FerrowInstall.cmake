# Installs one of our libraries the way applications expect to find it:
# the headers in include/ferrow/ (a directory of our own, so that names such as
# ferrow_codes.h cannot collide with another package's), the library in lib/, a CMake
# package <name>Config.cmake (target <name>::<name>) and a pkg-config file <name>.pc; both
# put include/ferrow on the include path, so that applications write #include <ferrow32.h>.
#   ferrow_install_library(<target> HEADERS h... [REQUIRES pkg...] [DEPENDS pkg...])
# REQUIRES: pkg-config modules this one needs; DEPENDS: CMake packages it needs. Both are
# ours and carry the project's version, so they are asked for at exactly that version.
#
# Installed files go into the components of the binary packages (see FerrowPackage.cmake):
# "lib<name>" each shared library, "development" what a build needs, "program" ferrow.
# Every path is derived from CMAKE_INSTALL_PREFIX and the GNUInstallDirs variables, relative
# or absolute, multiarch or not.
include(CMakePackageConfigHelpers)
set(FERROW_INSTALL_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})
set(FERROW_INSTALL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/ferrow)

# Whether the libraries land in a directory the dynamic linker and the compiler search
# anyway (a distribution's /usr): then the program needs no RUNPATH and pkg-config names
# no directories, only the libraries.
function(ferrow_libdir_is_system out)
  set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES}
                  /lib /usr/lib /lib64 /usr/lib64)
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND system_dirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  if("${CMAKE_INSTALL_FULL_LIBDIR}" IN_LIST system_dirs)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# "../.." for "lib/pkgconfig", "../../.." for "lib/x86_64-linux-gnu/pkgconfig": the way from a
# directory below the prefix back up to it.
function(ferrow_path_up_to_prefix out dir)
  file(RELATIVE_PATH up "/prefix/${dir}" "/prefix")
  set(${out} "${up}" PARENT_SCOPE)
endfunction()

# A pkg-config variable for an install directory: relative to ${prefix} when the directory is
# relative, as it is.
function(ferrow_pc_dir out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

function(ferrow_install_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS;REQUIRES;DEPENDS" ${ARGN})
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(TARGETS ${target} EXPORT ${target}Targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib${target}
                  NAMELINK_COMPONENT development
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib${target}
          INCLUDES DESTINATION ${FERROW_INSTALL_HEADER_DIR})
  install(FILES ${ARG_HEADERS} DESTINATION ${FERROW_INSTALL_HEADER_DIR} COMPONENT development)
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmake_dir}
          COMPONENT development)

  set(PKG_NAME ${target})
  set(PKG_DEPENDS "")
  foreach(dep IN LISTS ARG_DEPENDS)
    string(APPEND PKG_DEPENDS "find_dependency(${dep} ${PROJECT_VERSION} EXACT)\n")
  endforeach()
  configure_package_config_file(${FERROW_INSTALL_TEMPLATES}/LibraryConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT development)

  set(PKG_REQUIRES "")
  foreach(dep IN LISTS ARG_REQUIRES)
    list(APPEND PKG_REQUIRES "${dep} = ${PROJECT_VERSION}")
  endforeach()
  string(REPLACE ";" ", " PKG_REQUIRES "${PKG_REQUIRES}")
  ferrow_libdir_is_system(system_libdir)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR system_libdir)
    # Nothing to be relative to, or a system layout: the file names the directories as
    # configured, and pkg-config leaves out the -L of a directory the linker searches.
    set(PKG_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    ferrow_path_up_to_prefix(up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    set(PKG_PREFIX "\${pcfiledir}/${up}")
  endif()
  ferrow_pc_dir(PKG_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
  ferrow_pc_dir(PKG_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file(${FERROW_INSTALL_TEMPLATES}/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endfunction()

# RUNPATH for an installed program: $ORIGIN-relative to the libraries, so that the tree can
# move, but none when the libraries land in a directory the dynamic linker searches anyway.
function(ferrow_install_rpath target)
  set(libdir "${CMAKE_INSTALL_FULL_LIBDIR}")
  ferrow_libdir_is_system(system_libdir)
  if(system_libdir)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "")
  else()
    file(RELATIVE_PATH up "${CMAKE_INSTALL_FULL_BINDIR}" "${libdir}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${up}")
  endif()
endfunction()
