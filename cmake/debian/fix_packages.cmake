# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS), to correct what
# this CPack version gets wrong for Debian's rules:
# - a library package gets maintainer scripts that call ldconfig, although its ldconfig
#   trigger (the "triggers" control file) already refreshes the linker's cache: they go;
# - a -dbgsym package lists its file in md5sums under the absolute path of the staging
#   directory, and has no copyright: the path is made relative, and the package's
#   documentation directory becomes a link to that of the package it belongs to (as
#   Debian's own -dbgsym packages do; it depends on that package, exactly).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name ${package} NAME)
  string(REGEX MATCH "^[^_]+" name "${file_name}")
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/fix/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/fix)
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dpkg-deb -R ${package} failed")
  endif()
  set(changed FALSE)
  if(EXISTS ${tree}/DEBIAN/triggers)
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
    set(changed TRUE)
  endif()
  if(name MATCHES "^(.+)-dbgsym$")
    set(owner ${CMAKE_MATCH_1})
    file(READ ${tree}/DEBIAN/md5sums sums)
    string(REGEX REPLACE "  /[^\n]*/usr/lib/debug/" "  usr/lib/debug/" sums "${sums}")
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${name} SYMBOLIC)
    set(changed TRUE)
  endif()
  if(changed)
    file(REMOVE ${package})
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${package}
                    OUTPUT_QUIET RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb -b ${package} failed")
    endif()
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
