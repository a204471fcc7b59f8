# Writes the manual page of ferrow from the built program's own --help, so that the page and
# the program never disagree, gzipped as man(1) reads it on Debian.
#   cmake -DPROGRAM=<ferrow> -DVERSION=<x.y.z> -DOUTPUT=<ferrow.1.gz> -P make_man_page.cmake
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

# roff: a backslash is written \e; a line that starts with . or ' would be a request.
function(roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The first line ("ferrow: what it does.") names the page; the rest is shown as the program
# prints it.
string(REGEX MATCH "^[^\n]*" first "${help}")
string(REGEX REPLACE "^ferrow: *" "" summary "${first}")
string(REGEX REPLACE "\\.$" "" summary "${summary}")
string(LENGTH "${first}" first_length)
string(SUBSTRING "${help}" ${first_length} -1 body)
string(STRIP "${body}" body)
roff(summary "${summary}")
roff(body "${body}")

set(page ".TH FERROW 1 \"\" \"ferrow ${VERSION}\" \"User Commands\"
.SH NAME
ferrow \\- ${summary}
.SH DESCRIPTION
.nf
${body}
.fi
.SH SERIAL PORTS
.B ferrow ports
lists the serial ports of the machine: for each its device, the COM port that opens it
(COM\\fIn\\fR is the device named by
.BR TAMREL_COM \\fIn\\fR,
else /dev/ttyS\\fIn-1\\fR), the bus, and for USB adapters the vendor and product ids,
the manufacturer, product and serial number. Pseudo-terminals are not listed.
.SH ENVIRONMENT
.TP
.BR TAMREL_COM \\fIn\\fR
The device of COM\\fIn\\fR, 1 to 9, for example /dev/ttyUSB0;
.B \\-\\-device
sets it.
.SH SEE ALSO
The Python package
.B ferrow
and the C libraries tamrel32 and ferrow32 offer the same transfers to programs.
.SH VERSION
${VERSION}
")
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
