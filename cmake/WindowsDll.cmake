# Windows DLL details shared by our libraries (mingw-w64):
#   ferrow_windows_dll(<target> DEF <file.def> [IMPORT_BY_NUMBER])
# The .def file lists the decorated __stdcall names with their export numbers, one per line,
# like "SioGetc@4 @10". The DLL exports them undecorated ("SioGetc") under those numbers.
# The import library is made by dlltool from the same file, so that callers' decorated
# references ("_SioGetc@4") bind to the undecorated exports; with IMPORT_BY_NUMBER it binds
# them by export number only (the DLL still exports the names).
function(ferrow_windows_dll target)
  cmake_parse_arguments(ARG "IMPORT_BY_NUMBER" "DEF" "" ${ARGN})
  get_filename_component(def ${ARG_DEF} ABSOLUTE)
  if(NOT MINGW_DLLTOOL)
    string(REGEX REPLACE "g(cc|\\+\\+)$" "dlltool" guess ${CMAKE_CXX_COMPILER})
    find_program(MINGW_DLLTOOL NAMES ${guess} dlltool REQUIRED)
  endif()

  set(import_def ${def})
  if(ARG_IMPORT_BY_NUMBER)
    file(READ ${def} text)
    string(REGEX REPLACE "(@[0-9]+)([ \t]*\n)" "\\1 NONAME\\2" text "${text}")
    set(import_def ${CMAKE_CURRENT_BINARY_DIR}/${target}_by_number.def)
    file(WRITE ${import_def} "${text}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})

  set_target_properties(${target} PROPERTIES PREFIX "" LINK_DEPENDS ${def})
  target_link_options(${target} PRIVATE ${def} -Wl,--kill-at)
  # The linker's own import library would name the undecorated symbols; replace it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${MINGW_DLLTOOL} --kill-at --input-def ${import_def}
            --dllname $<TARGET_FILE_NAME:${target}> --output-lib $<TARGET_LINKER_FILE:${target}>
    VERBATIM)
endfunction()
