# Builds the Windows DLLs, the ferrow program and the Wine test program with the mingw
# toolchain, and puts them together in BIN_DIR (a program finds its DLLs in its own directory).
#   cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<dir> -DBIN_DIR=<dir> -P build_mingw.cmake
set(toolchain ${SOURCE_DIR}/cmake/mingw-i686.cmake)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status TIMEOUT 240)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}")
  endif()
endfunction()

cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR}/dlls --toolchain ${toolchain}
    -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=OFF -DFERROW_BUILD_TOOLS=ON)
run(${CMAKE_COMMAND} --build ${BUILD_DIR}/dlls -j ${jobs})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/windows/programs -B ${BUILD_DIR}/programs
    --toolchain ${toolchain} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${BUILD_DIR}/programs)

file(REMOVE_RECURSE ${BIN_DIR})
file(MAKE_DIRECTORY ${BIN_DIR})
foreach(file serial/tamrel32.dll serial/tamrel16.dll transfer/ferrow32.dll transfer/ferrow16.dll
             tools/ferrow/ferrow.exe)
  if(NOT EXISTS ${BUILD_DIR}/dlls/${file})
    message(FATAL_ERROR "the mingw build made no ${file}")
  endif()
  file(COPY ${BUILD_DIR}/dlls/${file} DESTINATION ${BIN_DIR})
endforeach()
file(COPY ${BUILD_DIR}/programs/wintest.exe DESTINATION ${BIN_DIR})
