# Debian packages through CPack, one per install component:
#   libtamrel32-1, libtamrel16-1, libferrow32-1, libferrow16-1
#                   one shared library each, named after its soname (lib<name>)
#   libferrow-dev   headers, the .so links, CMake and pkg-config files (development)
#   ferrow          the program, its manual page and bash completion (program)
#   python3-ferrow  the Python package (python)
# and a -dbgsym package beside each package with binaries: the installed files are stripped,
# their debug information goes there (configure with debug information, as the deb preset
# does, for it to be worth having).
# CPack rather than a debian/ directory: the packages are cut from the same install rules
# that every other install uses, so their file lists cannot drift from them, and building
# them needs only CMake and dpkg in any build tree. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr (the deb preset) for a system layout: multiarch libdir, no
# RUNPATH; then run cpack -G DEB in the build directory.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(debian_dir ${CMAKE_CURRENT_LIST_DIR}/debian)
set(DEB_RELEASE 1)
set(DEB_MAINTAINER "ferrow developers <ferrow-devel@example.org>")
set(exact "(= ${PROJECT_VERSION}-${DEB_RELEASE})")
set(major ${PROJECT_VERSION_MAJOR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SOURCE ferrow)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, for dpkg-shlibdeps to find while it looks at the program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/serial
    ${PROJECT_BINARY_DIR}/transfer)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The copyright and the changelog of every package, in its own documentation directory; the
# changelog compressed without a time stamp so that two builds give the same bytes.
configure_file(${debian_dir}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
                RESULT_VARIABLE gzip_result)
if(NOT gzip_result EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed: ${gzip_result}")
endif()
function(ferrow_debian_package component name section description)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${name} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${description}" PARENT_SCOPE)
  install(FILES ${debian_dir}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT ${component})
endfunction()

# Each library in a package of its own, so that a new soname of one of them is a new package
# installable beside the old one. The dynamic linker's cache is refreshed by the ldconfig
# trigger (debian/fix_packages.cmake takes out the maintainer scripts CPack adds for it).
set(library_components "")
foreach(lib tamrel32 tamrel16 ferrow32 ferrow16)
  set(component lib${lib})
  string(TOUPPER ${component} upper)
  list(APPEND library_components ${component})
  if(lib MATCHES "^tamrel")
    string(REPLACE "tamrel" "" bits ${lib})
    ferrow_debian_package(${component} lib${lib}-${major} libs
      "serial port library, ${bits}-bit interface\nThe ${lib} library opens the serial ports COM1 to COM9, sets speed,\nframing and flow control, drives the modem lines and moves bytes without\never blocking on a read.")
  else()
    string(REPLACE "ferrow" "" bits ${lib})
    ferrow_debian_package(${component} lib${lib}-${major} libs
      "XMODEM and YMODEM file transfer library, ${bits}-bit interface\nThe ${lib} library sends and receives files over a tamrel${bits} serial\nport with XMODEM, XMODEM-1K, YMODEM batch and its streaming variant, as a\npolled state machine.")
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "libtamrel${bits}-${major} ${exact}")
  endif()
  set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
endforeach()

ferrow_debian_package(development libferrow-dev libdevel
  "serial port and XMODEM/YMODEM libraries - development files\nC headers (in include/ferrow), the .so links, CMake packages (find_package)\nand pkg-config files of tamrel32, tamrel16, ferrow32 and ferrow16.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libtamrel32-${major} ${exact}, libtamrel16-${major} ${exact}, libferrow32-${major} ${exact}, libferrow16-${major} ${exact}")

ferrow_debian_package(program ferrow comm
  "send and receive files over serial ports with XMODEM and YMODEM\nferrow send, ferrow receive, ferrow ports (the machine's serial ports) and\nferrow demo (a transfer over a virtual null-modem cable).")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS
    "libferrow32-${major} ${exact}, libtamrel32-${major} ${exact}")

ferrow_debian_package(python python3-ferrow python
  "XMODEM and YMODEM file transfer over serial ports for Python\nThe ferrow package: ports, XMODEM and YMODEM transfers with progress, and\nthe list of serial ports, over the libferrow32 and libtamrel32 libraries\nthrough ctypes.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_DEBUGINFO_PACKAGE OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3, libferrow32-${major} ${exact}, libtamrel32-${major} ${exact}")
# CPack takes a maintainer script by its file name.
configure_file(${debian_dir}/python.postinst ${PROJECT_BINARY_DIR}/debian/python/postinst COPYONLY)
configure_file(${debian_dir}/python.prerm ${PROJECT_BINARY_DIR}/debian/python/prerm COPYONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/postinst
    ${PROJECT_BINARY_DIR}/debian/python/prerm)

set(CPACK_POST_BUILD_SCRIPTS ${debian_dir}/fix_packages.cmake)
set(CPACK_COMPONENTS_ALL ${library_components} development program python)
include(CPack)
