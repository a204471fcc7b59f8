# Debian packages through CPack, one per install component:
#   libferrow1      the four shared libraries (runtime)
#   libferrow-dev   headers, the .so links, CMake and pkg-config files (development)
#   ferrow          the program, its manual page and bash completion (program)
#   python3-ferrow  the Python package (python)
# CPack rather than a debian/ directory: the packages are cut from the same install rules
# that every other install uses, so their file lists cannot drift from them, and building
# them needs only CMake and dpkg in any build tree. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr (the deb preset) for a system layout: multiarch libdir, no
# RUNPATH; then run cpack -G DEB in the build directory.
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ferrow developers <ferrow-devel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial ports and XMODEM/YMODEM file transfer")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development program python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, for dpkg-shlibdeps to find while it looks at the program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/serial
    ${PROJECT_BINARY_DIR}/transfer)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(exact "(= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libferrow${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "serial port and file transfer libraries\n tamrel32 and tamrel16 open COM ports and move bytes; ferrow32 and ferrow16\n send and receive files over them with XMODEM and YMODEM.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libferrow-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libferrow${PROJECT_VERSION_MAJOR} ${exact}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "serial port and file transfer libraries (development files)\n C headers, CMake packages (find_package) and pkg-config files of tamrel32,\n tamrel16, ferrow32 and ferrow16.")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ferrow)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libferrow${PROJECT_VERSION_MAJOR} ${exact}")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION
    "send and receive files over serial ports with XMODEM and YMODEM\n ferrow send, ferrow receive, ferrow ports (the machine's serial ports) and\n ferrow demo (a transfer over a virtual null-modem cable).")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ferrow)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libferrow${PROJECT_VERSION_MAJOR} ${exact}")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "serial port file transfer for Python\n The ferrow package: ports, XMODEM and YMODEM transfers with progress, and\n the list of serial ports, over the libferrow libraries through ctypes.")
include(CPack)
