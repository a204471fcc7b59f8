# Installs the probe library of install_layout/ with absolute CMAKE_INSTALL_LIBDIR and
# CMAKE_INSTALL_INCLUDEDIR (as some distributions configure), then builds a program against
# it through pkg-config and through find_package, and runs it.
#   cmake -DSOURCE=<install_layout dir> -DFERROW_CMAKE_DIR=<cmake/> -DWORK=... -DCC=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_vars(SOURCE FERROW_CMAKE_DIR WORK CC)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
set(libdir ${prefix}/libraries/x86_64-abs)
set(includedir ${prefix}/headers)
run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DFERROW_CMAKE_DIR=${FERROW_CMAKE_DIR}
    -DCMAKE_INSTALL_PREFIX=${prefix} -DCMAKE_INSTALL_LIBDIR=${libdir}
    -DCMAKE_INSTALL_INCLUDEDIR=${includedir} -DCMAKE_C_COMPILER=${CC})
run(${CMAKE_COMMAND} --build ${WORK}/build)
run(${CMAKE_COMMAND} --install ${WORK}/build)

file(WRITE ${WORK}/use.c "#include <probe.h>\nint main(void) { return probe_answer() == 42 ? 0 : 1; }\n")
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --validate probe)
run(pkg-config --modversion probe)
if(NOT run_output STREQUAL "3.4.5\n")
  message(FATAL_ERROR "pkg-config --modversion probe: ${run_output}")
endif()
foreach(pair "includedir=${includedir}" "libdir=${libdir}")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 variable)
  list(GET pair 1 expected)
  run(pkg-config --variable=${variable} probe)
  string(STRIP "${run_output}" value)
  if(NOT value STREQUAL expected)
    message(FATAL_ERROR "pkg-config ${variable} is ${value}, not ${expected}")
  endif()
endforeach()
run(pkg-config --cflags --libs probe)
separate_arguments(flags UNIX_COMMAND "${run_output}")
run(${CC} ${WORK}/use.c ${flags} -o ${WORK}/use-pkg-config)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/use-pkg-config)

file(WRITE ${WORK}/consumer/CMakeLists.txt "
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES C)
find_package(probe 3.4 REQUIRED)
add_executable(use ${WORK}/use.c)
target_link_libraries(use PRIVATE probe::probe)
")
run(${CMAKE_COMMAND} -S ${WORK}/consumer -B ${WORK}/consumer/build -Dprobe_DIR=${libdir}/cmake/probe
    -DCMAKE_C_COMPILER=${CC})
run(${CMAKE_COMMAND} --build ${WORK}/consumer/build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/consumer/build/use)
message(STATUS "absolute layout installed into ${prefix}")
