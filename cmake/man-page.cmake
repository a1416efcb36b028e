# Turns the scdoc source of the manual page into a gzipped roff page; run by the build with
#   cmake -DSCDOC=... -DGZIP=... -DVERSION=... -DSOURCE=<x.scd> -DOUTPUT=<x.1> -P man-page.cmake
# which writes OUTPUT and OUTPUT.gz.
foreach(var SCDOC GZIP VERSION SOURCE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man-page.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${SOURCE}" text)
string(REPLACE "@PROJECT_VERSION@" "${VERSION}" text "${text}")
file(WRITE "${OUTPUT}.scd" "${text}")

execute_process(COMMAND "${SCDOC}" INPUT_FILE "${OUTPUT}.scd" OUTPUT_VARIABLE roff
                ERROR_VARIABLE errors RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}:\n${errors}")
endif()

# scdoc turns hyphenation off before .TH, which resets it; do it again after .TH so that names
# such as XDG_CONFIG_HOME and config.json are never split across lines.
string(REGEX REPLACE "(\n\\.TH [^\n]*\n)" "\\1.nh\n.ad l\n" roff "${roff}")
file(WRITE "${OUTPUT}" "${roff}")

# -n leaves out the name and time stamp, so the same page always gives the same bytes.
execute_process(COMMAND "${GZIP}" -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
