# Cuts the Debian packages from a system build (prefix /usr) with cpack, checks each one's
# control fields and exact file list, unpacks them all with dpkg -x into a scratch root as
# an installation would lay them out, and uses that root: the installed program runs, C
# builds against it with pkg-config and find_package, Python imports the package from it.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DWORK=... -DLIBDIR=lib/<arch> -DVERSION=x.y.z -DEXAMPLES=...
#         -DCC=... -DPYTHON=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/script_helpers.cmake)
require_vars(SOURCE_DIR BUILD_DIR WORK LIBDIR VERSION EXAMPLES CC PYTHON)

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/debs)
run(cpack -G DEB -B ${WORK}/debs --config ${BUILD_DIR}/CPackConfig.cmake)
run(dpkg --print-architecture)
string(STRIP "${run_output}" arch)

set(deb_version ${VERSION}-1)
set(links "")
set(cmake_files "")
set(pc_files "")
foreach(lib ferrow16 ferrow32 tamrel16 tamrel32)
  list(APPEND links usr/${LIBDIR}/lib${lib}.so)
  foreach(file Config ConfigVersion Targets Targets-relwithdebinfo)
    list(APPEND cmake_files usr/${LIBDIR}/cmake/${lib}/${lib}${file}.cmake)
  endforeach()
  list(APPEND pc_files usr/${LIBDIR}/pkgconfig/${lib}.pc)
endforeach()
# Every public header of the sources, and the generated version header, in include/ferrow.
file(GLOB public_headers RELATIVE ${SOURCE_DIR}/serial/include ${SOURCE_DIR}/serial/include/*.h)
file(GLOB driver_headers RELATIVE ${SOURCE_DIR}/transfer/include ${SOURCE_DIR}/transfer/include/*.h)
set(headers usr/include/ferrow/ferrow_version.h)
foreach(header IN LISTS public_headers driver_headers)
  list(APPEND headers usr/include/ferrow/${header})
endforeach()
function(docs out package)
  set(${out} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.Debian.gz
      PARENT_SCOPE)
endfunction()

# name | architecture | depends (regular expression) | files. One package per library,
# named after its soname.
set(exact "\\(= ${deb_version}\\)")
set(packages ferrow libferrow-dev python3-ferrow)
set(library_packages "")
foreach(lib tamrel32 tamrel16 ferrow32 ferrow16)
  set(package lib${lib}-${major})
  list(APPEND packages ${package})
  list(APPEND library_packages ${package})
  set(${package}_arch ${arch})
  string(REGEX REPLACE "^ferrow" "tamrel" serial ${lib})
  if(lib MATCHES "^ferrow")
    set(${package}_depends "^lib${serial}-${major} ${exact}, libc6 \\(>= [0-9.]+\\), libstdc")
  else()
    set(${package}_depends "^libc6 \\(>= [0-9.]+\\)$")
  endif()
  docs(doc_files ${package})
  set(${package}_files usr/${LIBDIR}/lib${lib}.so.${major} usr/${LIBDIR}/lib${lib}.so.${VERSION}
      ${doc_files})
endforeach()
set(ferrow_arch ${arch})
set(ferrow_depends "^libferrow32-${major} ${exact}, libtamrel32-${major} ${exact}, libc6")
docs(doc_files ferrow)
set(ferrow_files usr/bin/ferrow usr/share/man/man1/ferrow.1.gz
                 usr/share/bash-completion/completions/ferrow ${doc_files})
set(libferrow-dev_arch ${arch})
set(libferrow-dev_depends "^libtamrel32-${major} ${exact}, libtamrel16-${major} ${exact}, libferrow32-${major} ${exact}, libferrow16-${major} ${exact}$")
docs(doc_files libferrow-dev)
set(libferrow-dev_files ${headers} ${links} ${cmake_files} ${pc_files} ${doc_files})
set(python3-ferrow_arch all)
set(python3-ferrow_depends "^python3, libferrow32-${major} ${exact}, libtamrel32-${major} ${exact}$")
docs(python3-ferrow_files python3-ferrow)
foreach(module __init__ _build _constants _errors _files _many _native _port _transfer)
  list(APPEND python3-ferrow_files usr/lib/python3/dist-packages/ferrow/${module}.py)
endforeach()

set(root ${WORK}/root)
foreach(package IN LISTS packages)
  set(deb ${WORK}/debs/${package}_${deb_version}_${${package}_arch}.deb)
  if(NOT EXISTS ${deb})
    file(GLOB made ${WORK}/debs/*.deb)
    message(FATAL_ERROR "no ${deb}; cpack made: ${made}")
  endif()
  run(dpkg-deb -f ${deb} Package Version Architecture Depends)
  set(fields "${run_output}")
  foreach(expected "Package: ${package}\n" "Version: ${deb_version}\n"
                   "Architecture: ${${package}_arch}\n")
    string(FIND "${fields}" "${expected}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${package}: no '${expected}' in\n${fields}")
    endif()
  endforeach()
  string(REGEX MATCH "Depends: ([^\n]*)" depends "${fields}")
  if(NOT CMAKE_MATCH_1 MATCHES "${${package}_depends}")
    message(FATAL_ERROR "${package}: Depends is '${CMAKE_MATCH_1}'")
  endif()

  # The files (not the directories) the package holds, exactly.
  run(dpkg-deb -c ${deb})
  string(REPLACE "\n" ";" entries "${run_output}")
  set(files "")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^[-l][^ ]* .* \\./([^ ]+)( -> .*)?$")
      list(APPEND files ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(SORT files)
  set(expected_files ${${package}_files})
  list(SORT expected_files)
  if(NOT files STREQUAL expected_files)
    message(FATAL_ERROR "${package} holds:\n  ${files}\nexpected:\n  ${expected_files}")
  endif()
  run(dpkg -x ${deb} ${root})
endforeach()

# Installed binaries are stripped; their debug information is in the -dbgsym packages, one
# file per binary under its build id.
foreach(package ferrow ${library_packages})
  set(ddeb ${WORK}/debs/${package}-dbgsym_${deb_version}_${arch}.ddeb)
  run(dpkg-deb -c ${ddeb})
  if(NOT run_output MATCHES "usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug")
    message(FATAL_ERROR "${package}-dbgsym holds no debug file:\n${run_output}")
  endif()
endforeach()
file(GLOB_RECURSE binaries ${root}/usr/bin/* ${root}/usr/${LIBDIR}/*.so.${VERSION})
foreach(binary IN LISTS binaries)
  run(readelf -S ${binary})
  if(run_output MATCHES "\\.debug_info|\\.symtab")
    message(FATAL_ERROR "${binary} is not stripped")
  endif()
endforeach()

# The Python package byte-compiles on installation and takes the compiled files with it on
# removal, as Debian's tools for it do.
run(dpkg-deb -I ${WORK}/debs/python3-ferrow_${deb_version}_all.deb postinst)
if(NOT run_output MATCHES "py3compile -p python3-ferrow")
  message(FATAL_ERROR "python3-ferrow's postinst does not byte-compile:\n${run_output}")
endif()
run(dpkg-deb -I ${WORK}/debs/python3-ferrow_${deb_version}_all.deb prerm)
if(NOT run_output MATCHES "py3clean -p python3-ferrow")
  message(FATAL_ERROR "python3-ferrow's prerm does not clean up:\n${run_output}")
endif()

# Debian's own checker finds no error and no warning. The one warning left out is about
# Debian's archive: a first upload there closes the bug that asked for the package, and
# these packages are not uploaded to it.
find_program(LINTIAN lintian)
if(LINTIAN)
  file(GLOB debs ${WORK}/debs/*.deb ${WORK}/debs/*.ddeb)
  execute_process(COMMAND ${LINTIAN} --suppress-tags initial-upload-closes-no-bugs ${debs}
                  RESULT_VARIABLE lintian_result OUTPUT_VARIABLE lintian_output
                  ERROR_VARIABLE lintian_errors)
  if(NOT lintian_result EQUAL 0 OR lintian_output MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian (${lintian_result}):\n${lintian_output}${lintian_errors}")
  endif()
else()
  message(WARNING "lintian is not installed (scripts/install-deps --all): not checked")
endif()

# The unpacked tree in use: the program, a C program through pkg-config and one through
# find_package, and the Python package (which finds the libraries beside itself).
set(libdir ${root}/usr/${LIBDIR})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${root}/usr/bin/ferrow --help)
if(NOT run_output MATCHES "usage: ferrow send")
  message(FATAL_ERROR "unpacked ferrow --help printed:\n${run_output}")
endif()
run(readelf -d ${root}/usr/bin/ferrow)
if(run_output MATCHES "RUNPATH|RPATH")
  message(FATAL_ERROR "the packaged ferrow has a RUNPATH:\n${run_output}")
endif()
# For the system it names only its own header directory and the libraries; a build against
# the unpacked tree finds both below the sysroot.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs ferrow32)
string(STRIP "${run_output}" flags)
if(NOT flags STREQUAL "-I/usr/include/ferrow -lferrow32 -ltamrel32")
  message(FATAL_ERROR "pkg-config --cflags --libs ferrow32 for the system gave: ${flags}")
endif()
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${root})
run(pkg-config --cflags --libs ferrow32)
unset(ENV{PKG_CONFIG_SYSROOT_DIR})
separate_arguments(flags UNIX_COMMAND "${run_output}")
run(${CC} -std=c11 -Wall -Wextra -Werror ${EXAMPLES}/send_file.c ${flags} -o ${WORK}/send_file)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ldd ${WORK}/send_file)
if(NOT run_output MATCHES "libferrow32\\.so\\.${major} => ${libdir}/")
  message(FATAL_ERROR "send_file does not use the unpacked library:\n${run_output}")
endif()
run(${CMAKE_COMMAND} -S ${EXAMPLES} -B ${WORK}/cmake-build -DCMAKE_PREFIX_PATH=${root}/usr
    -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${CMAKE_COMMAND} -E env PYTHONPATH=${root}/usr/lib/python3/dist-packages
    PYTHONDONTWRITEBYTECODE=1 ${PYTHON} -c
    "import ferrow, ferrow._native as n\nprint(ferrow.__version__, ferrow.error_text(-309), n.native().driver._name)")
if(NOT run_output STREQUAL "${VERSION} Cancelled by other end ${libdir}/libferrow32.so.${major}\n")
  message(FATAL_ERROR "python3-ferrow from the unpacked tree printed: ${run_output}")
endif()
message(STATUS "packages in ${WORK}/debs, unpacked into ${root}")
