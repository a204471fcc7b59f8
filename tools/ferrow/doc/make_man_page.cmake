# Writes the manual page of ferrow from the built program's own --help, so that the page and
# the program never disagree, gzipped as man(1) reads it on Debian. The help's parts become
# the page's sections: the usage lines the SYNOPSIS (and the commands in DESCRIPTION), each
# group of options a subsection of OPTIONS, the exit codes EXIT STATUS, the examples
# EXAMPLES; ENVIRONMENT and the rest are written here.
#   cmake -DPROGRAM=<ferrow> -DVERSION=<x.y.z> -DOUTPUT=<ferrow.1.gz> -P make_man_page.cmake
cmake_policy(VERSION 3.20)
foreach(var PROGRAM VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc}): ${err}")
endif()

# roff: a backslash is written \e, a hyphen \-; a line that starts with . or ' would be a
# request. The text's ; [ and ] are kept out of CMake's list handling until the end.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# The usage lines' texts start in one column, that of the first line's.
string(REGEX MATCH "usage: ferrow [^ ]+ [^ ]+ [^ ]+ +" usage_start "${help}")
string(LENGTH "${usage_start}" usage_column)
string(REPLACE ";" "@SEMICOLON@" help "${help}")
string(REPLACE "[" "@OPEN@" help "${help}")
string(REPLACE "]" "@CLOSE@" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

list(GET lines 0 first)
list(REMOVE_AT lines 0)
string(REGEX REPLACE "^ferrow: *" "" summary "${first}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
roff(summary "${summary}")

set(synopsis "")
set(commands "")
set(options "")
set(exit_status "")
set(examples "")
set(section "")
set(paragraph "")
# A paragraph of the help (lines indented by two, no option) ends at the next other line.
macro(end_paragraph)
  if(NOT paragraph STREQUAL "")
    roff(text "${paragraph}")
    string(APPEND options ".PP\n${text}\n")
    set(paragraph "")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    end_paragraph()
    set(section "")
    continue()
  endif()
  if(line MATCHES "^usage: ")
    set(section usage)
    string(REPLACE "usage: " "       " line "${line}")
  elseif(line MATCHES "^([A-Z][^:(]*) \\((.*)\\):$" OR line MATCHES "^([A-Z][^:]*):$")
    set(name "${CMAKE_MATCH_1}")
    set(note "${CMAKE_MATCH_2}")
    if(name STREQUAL "Exit codes")
      set(section exit)
    elseif(name STREQUAL "Examples")
      set(section examples)
    else()
      set(section options)
      roff(title "${name}")
      string(APPEND options ".SS ${title}\n")
      if(NOT note STREQUAL "")
        roff(note "${note}")
        string(APPEND options "${note}.\n")
      endif()
    endif()
    continue()
  endif()

  if(section STREQUAL "usage")
    # "       ferrow send [options] FILE...   send FILE": the call, and from the column
    # where the first line's text starts, what it does.
    string(REPLACE "@OPEN@" "[" line "${line}")
    string(REPLACE "@CLOSE@" "]" line "${line}")
    string(LENGTH "${line}" length)
    set(call "${line}")
    set(text "")
    if(length GREATER usage_column)
      string(SUBSTRING "${line}" 0 ${usage_column} call)
      string(SUBSTRING "${line}" ${usage_column} -1 text)
    endif()
    string(STRIP "${call}" call)
    string(STRIP "${text}" text)
    roff(call "${call}")
    roff(text "${text}")
    if(call STREQUAL "")  # the previous command's text goes on
      string(APPEND commands " ${text}")
    else()
      string(APPEND synopsis "${call}\n")
      if(NOT text STREQUAL "")
        string(APPEND commands "\n.TP\n.B ${call}\n${text}")
      endif()
    endif()
  elseif(section STREQUAL "options")
    if(line MATCHES "^ +(-.*)$")  # "  -p, --port N        COM N, ..."
      end_paragraph()
      set(entry "${CMAKE_MATCH_1}")
      string(REGEX MATCH "^[^ ]+( [^ ]+)*" spec "${entry}")  # up to the first two spaces
      string(LENGTH "${spec}" length)
      string(SUBSTRING "${entry}" ${length} -1 text)
      string(STRIP "${text}" text)
      roff(spec "${spec}")
      roff(text "${text}")
      string(APPEND options ".TP\n.B ${spec}\n${text}\n")
    elseif(line MATCHES "^      +(.*)$")  # the option's text goes on
      roff(text "${CMAKE_MATCH_1}")
      string(APPEND options "${text}\n")
    else()
      string(STRIP "${line}" text)
      string(APPEND paragraph "${text}\n")
    endif()
  elseif(section STREQUAL "exit" AND line MATCHES "^  ([0-9]+) +(.*)$")
    roff(text "${CMAKE_MATCH_2}")
    string(APPEND exit_status ".TP\n.B ${CMAKE_MATCH_1}\n${text}\n")
  elseif(section STREQUAL "examples")
    string(STRIP "${line}" text)
    roff(text "${text}")
    string(APPEND examples "${text}\n")
  endif()
endforeach()
end_paragraph()

set(page ".TH FERROW 1 \"\" \"ferrow ${VERSION}\" \"User Commands\"
.SH NAME
ferrow \\- ${summary}
.SH SYNOPSIS
.nf
${synopsis}.fi
.SH DESCRIPTION
.B ferrow
sends and receives files over a serial port with XMODEM (8\\-bit checksum or CRC\\-16,
128\\- or 1024\\-byte packets), YMODEM batch (names and sizes travel with the files) and
its streaming variant.
A received file is kept under a temporary name until it is complete, and never replaces
an existing file unless asked.
${commands}
.SH OPTIONS
${options}.SH EXIT STATUS
${exit_status}.SH ENVIRONMENT
.TP
.BR TAMREL_COM \\fIn\\fR
The device of COM\\fIn\\fR, 1 to 9, for example /dev/ttyUSB0;
.B \\-\\-device
sets it. Without it COM\\fIn\\fR is /dev/ttyS\\fIn\\-1\\fR.
.TP
.B FERROW_LOCK_DIR
The directory of the UUCP lock files (default /var/lock).
.SH FILES
.TP
.B /var/lock/LCK..\\fINAME\\fR
The lock file of the device /dev/\\fINAME\\fR, holding the number of the process that uses
it; one whose process is gone is removed.
.SH SERIAL PORTS
.B ferrow ports
lists the serial ports of the machine: for each its device, the COM port that opens it
(COM\\fIn\\fR is the device named by
.BR TAMREL_COM \\fIn\\fR,
else /dev/ttyS\\fIn\\-1\\fR), the bus, and for USB adapters the vendor and product ids,
the manufacturer, product and serial number. Pseudo\\-terminals are not listed.
.SH EXAMPLES
.nf
${examples}.fi
.SH SEE ALSO
The Python package
.B ferrow
and the C libraries tamrel32 and ferrow32 offer the same transfers to programs.
.SH VERSION
${VERSION}
")
string(REPLACE "@SEMICOLON@" ";" page "${page}")
string(REPLACE "@OPEN@" "[" page "${page}")
string(REPLACE "@CLOSE@" "]" page "${page}")

get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME)
string(REGEX REPLACE "\\.gz$" "" plain "${name}")
file(WRITE ${dir}/${plain} "${page}")
# Best compression and no name or time stamp in the gzip header: the same page gives the
# same bytes, as Debian's packaging rules ask.
execute_process(COMMAND gzip -9nc ${dir}/${plain} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the manual page failed: ${rc}")
endif()
