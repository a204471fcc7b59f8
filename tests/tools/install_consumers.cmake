# Installs the build into a fresh prefix and builds programs against the installed tree the
# two ways applications do: the examples' CMake project through find_package, and
# send_file.c with the compiler and pkg-config alone.
#   cmake -DBUILD_DIR=... -DPREFIX=... -DWORK=... -DEXAMPLES=... -DCC=... -DCFLAGS=... -P this
foreach(var BUILD_DIR PREFIX WORK EXAMPLES CC)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${PREFIX} ${WORK})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

foreach(path
    bin/ferrow
    include/tamrel32.h include/ferrow32.h
    lib/libtamrel32.so lib/libferrow32.so
    lib/pkgconfig/tamrel32.pc lib/pkgconfig/ferrow32.pc
    lib/cmake/tamrel32/tamrel32Config.cmake lib/cmake/ferrow32/ferrow32Config.cmake)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The installed program finds its libraries by itself.
run(${PREFIX}/bin/ferrow --help)
if(NOT run_output MATCHES "usage: ferrow send")
  message(FATAL_ERROR "installed ferrow --help printed:\n${run_output}")
endif()

# find_package: the examples as a project of their own.
run(${CMAKE_COMMAND} -S ${EXAMPLES} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${PREFIX}
    "-DCMAKE_C_FLAGS=${CFLAGS}" -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
if(NOT EXISTS ${WORK}/cmake-build/send_file)
  message(FATAL_ERROR "find_package build made no send_file")
endif()

# pkg-config: ferrow32 brings tamrel32 in through its Requires line.
set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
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
message(STATUS "installed into ${PREFIX}; consumers built in ${WORK}")
