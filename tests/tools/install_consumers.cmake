# Installs a build and builds programs against the installed tree the two ways applications
# do: the examples' CMake project through find_package, and send_file.c with the compiler
# and pkg-config alone. Checks the layout, the one version everywhere (sonames, pkg-config,
# CMake packages, the header) and the program's RUNPATH.
#   cmake -DBUILD_DIR=... -DPREFIX=... [-DDESTDIR=...] -DLIBDIR=lib -DPYTHON_DIR=...
#         -DVERSION=x.y.z -DRUNPATH=<expected, or NONE> -DWORK=... -DEXAMPLES=... -DCC=...
#         -DCFLAGS=... -P this
# Without DESTDIR the build is installed with --prefix PREFIX; with it, as configured
# (PREFIX is then the configured prefix) into DESTDIR, as a distribution's packaging does.
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_vars(BUILD_DIR PREFIX LIBDIR PYTHON_DIR VERSION RUNPATH WORK EXAMPLES CC)

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(REMOVE_RECURSE ${WORK})
if(DEFINED DESTDIR)
  set(root ${DESTDIR}${PREFIX})
  file(REMOVE_RECURSE ${DESTDIR})
  run(${CMAKE_COMMAND} -E env DESTDIR=${DESTDIR} ${CMAKE_COMMAND} --install ${BUILD_DIR})
  set(loader_path LD_LIBRARY_PATH=${root}/${LIBDIR})  # no RUNPATH in a system layout
else()
  set(root ${PREFIX})
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  set(loader_path LD_LIBRARY_PATH=)
endif()

foreach(path
    bin/ferrow
    include/ferrow/tamrel32.h include/ferrow/ferrow32.h include/ferrow/ferrow_errors.h
    include/ferrow/ferrow_codes.h include/ferrow/ferrow_version.h
    ${LIBDIR}/libtamrel32.so ${LIBDIR}/libferrow32.so ${LIBDIR}/libferrow32.so.${major}
    ${LIBDIR}/libferrow32.so.${VERSION}
    ${LIBDIR}/pkgconfig/tamrel32.pc ${LIBDIR}/pkgconfig/ferrow32.pc
    ${LIBDIR}/cmake/tamrel32/tamrel32Config.cmake ${LIBDIR}/cmake/ferrow32/ferrow32Config.cmake
    share/man/man1/ferrow.1.gz share/bash-completion/completions/ferrow
    ${PYTHON_DIR}/ferrow/__init__.py ${PYTHON_DIR}/ferrow/_constants.py)
  if(NOT EXISTS ${root}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The installed program starts, finding its libraries by RUNPATH or in the system's place.
run(${CMAKE_COMMAND} -E env ${loader_path} ${root}/bin/ferrow --help)
if(NOT run_output MATCHES "usage: ferrow send")
  message(FATAL_ERROR "installed ferrow --help printed:\n${run_output}")
endif()
run(readelf -d ${root}/bin/ferrow)
string(REGEX MATCH "R(UN)?PATH\\)[^[]*\\[([^]]*)\\]" found "${run_output}")
set(runpath "${CMAKE_MATCH_2}")
if(RUNPATH STREQUAL "NONE")
  if(found)
    message(FATAL_ERROR "bin/ferrow has a RUNPATH in a system layout: ${runpath}")
  endif()
elseif(NOT runpath STREQUAL RUNPATH)
  message(FATAL_ERROR "bin/ferrow RUNPATH is '${runpath}', expected '${RUNPATH}'")
endif()

# The manual page is the program's own --help, with the version.
run(gzip -dc ${root}/share/man/man1/ferrow.1.gz)
set(page "${run_output}")
foreach(expected ".TH FERROW 1 \"\" \"ferrow ${VERSION}\"" ".SH NAME\nferrow \\- send and receive"
                 ".SH SYNOPSIS\n.nf\nferrow send [options] FILE...\n" ".SH DESCRIPTION"
                 ".SH OPTIONS\n.SS Port and line\n.TP\n.B \\-p, \\-\\-port N\nCOM N, 1 to 9"
                 ".SH EXIT STATUS\n.TP\n.B 0\n" ".SH ENVIRONMENT\n.TP\n.BR TAMREL_COM"
                 ".SH EXAMPLES\n.nf\nferrow receive \\-\\-device" ".SH SERIAL PORTS")
  string(FIND "${page}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page has no '${expected}':\n${page}")
  endif()
endforeach()
find_program(GROFF groff)
if(GROFF)  # and it is well-formed roff
  file(WRITE ${WORK}/ferrow.1 "${page}")
  run(${GROFF} -man -ww -z -Tutf8 ${WORK}/ferrow.1)
  execute_process(COMMAND ${GROFF} -man -ww -z -Tutf8 ${WORK}/ferrow.1 ERROR_VARIABLE warnings)
  if(NOT warnings STREQUAL "")
    message(FATAL_ERROR "groff warns about the manual page:\n${warnings}")
  endif()
endif()

# One version: the soname carries the major number, the header and the packages all of it.
foreach(lib tamrel32 ferrow32 tamrel16 ferrow16)
  run(readelf -d ${root}/${LIBDIR}/lib${lib}.so.${VERSION})
  if(NOT run_output MATCHES "SONAME\\)[^[]*\\[lib${lib}\\.so\\.${major}\\]")
    message(FATAL_ERROR "lib${lib}.so.${VERSION} has no soname lib${lib}.so.${major}")
  endif()
endforeach()
file(GLOB top_level_headers ${root}/include/*.h)
if(top_level_headers)  # every header lives in include/ferrow
  message(FATAL_ERROR "headers in the top level of include/: ${top_level_headers}")
endif()
file(READ ${root}/include/ferrow/ferrow_version.h header)
if(NOT header MATCHES "#define FERROW_VERSION_STRING \"${VERSION}\"")
  message(FATAL_ERROR "ferrow_version.h does not say ${VERSION}:\n${header}")
endif()

# pkg-config: valid files whose directories exist; ferrow32 brings tamrel32 in through its
# Requires line. A tree installed through DESTDIR names the configured directories, which
# pkg-config finds below its sysroot.
set(ENV{PKG_CONFIG_PATH} ${root}/${LIBDIR}/pkgconfig)
if(DEFINED DESTDIR)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${DESTDIR})
endif()
foreach(module tamrel32 ferrow32 tamrel16 ferrow16)
  run(pkg-config --validate ${module})
  run(pkg-config --modversion ${module})
  string(STRIP "${run_output}" modversion)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config --modversion ${module} gave ${modversion}")
  endif()
  foreach(variable includedir libdir)
    run(pkg-config --variable=${variable} ${module})
    string(STRIP "${run_output}" dir)
    get_filename_component(dir "${dir}" REALPATH)
    get_filename_component(expected "${root}/${variable}" REALPATH)
    if(variable STREQUAL "includedir")
      set(expected_dir ${root}/include)
    else()
      set(expected_dir ${root}/${LIBDIR})
    endif()
    get_filename_component(expected_dir "${expected_dir}" REALPATH)
    if(NOT dir STREQUAL expected_dir)
      message(FATAL_ERROR "pkg-config ${module} ${variable} is ${dir}, not ${expected_dir}")
    endif()
  endforeach()
endforeach()
run(pkg-config --cflags --libs ferrow32)
string(STRIP "${run_output}" flags)
if(NOT flags MATCHES "-lferrow32" OR NOT flags MATCHES "-ltamrel32")
  message(FATAL_ERROR "pkg-config --libs ferrow32 gave: ${flags}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cflags UNIX_COMMAND "${CFLAGS}")
file(MAKE_DIRECTORY ${WORK}/pkg-config-build)
run(${CC} ${cflags} -std=c11 -Wall -Wextra -Werror ${EXAMPLES}/send_file.c ${flags}
    -o ${WORK}/pkg-config-build/send_file)
# Outside the system's directories it starts only with the run path the README adds.
if(NOT DEFINED DESTDIR)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH= ${WORK}/pkg-config-build/send_file
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT err MATCHES "error while loading shared libraries")
    message(FATAL_ERROR "send_file without a run path started (${rc}): ${err}")
  endif()
  run(${CC} ${cflags} -std=c11 ${EXAMPLES}/send_file.c ${flags} -Wl,-rpath,${root}/${LIBDIR}
      -o ${WORK}/pkg-config-build/send_file)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH= ${WORK}/pkg-config-build/send_file
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "^usage: send_file")
    message(FATAL_ERROR "send_file with the run path did not start (${rc}): ${err}")
  endif()
endif()

# find_package: the examples as a project of their own.
run(${CMAKE_COMMAND} -S ${EXAMPLES} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${root}
    "-DCMAKE_C_FLAGS=${CFLAGS}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
if(NOT EXISTS ${WORK}/cmake-build/send_file)
  message(FATAL_ERROR "find_package build made no send_file")
endif()

# The CMake packages take this version and refuse the next major one.
math(EXPR next_major "${major} + 1")
file(WRITE ${WORK}/version-check/CMakeLists.txt "
cmake_minimum_required(VERSION 3.20)
project(version_check LANGUAGES C)  # C: the multiarch directories are searched
find_package(ferrow32 ${VERSION} EXACT REQUIRED)
find_package(ferrow16 ${VERSION} EXACT REQUIRED)
find_package(tamrel32 ${major} REQUIRED)
find_package(ferrow32 ${next_major} QUIET)
if(ferrow32_FOUND)
  message(FATAL_ERROR \"ferrow32 ${next_major} was accepted\")
endif()
")
run(${CMAKE_COMMAND} -S ${WORK}/version-check -B ${WORK}/version-check/build
    -DCMAKE_PREFIX_PATH=${root})
message(STATUS "installed into ${root}; consumers built in ${WORK}")
