# Runs read_in_place (examples/read_in_place.cpp) and checks what it prints:
# the folder data/ of the files bound to it, then data/tides.csv line by
# line, numbered, as the file in ASSETS holds it.
#
#   cmake -DPROGRAM=prog -DASSETS=dir -P CheckReadInPlace.cmake
foreach(var PROGRAM ASSETS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckReadInPlace.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed (${status}): ${errors}")
endif()
file(STRINGS ${ASSETS}/data/tides.csv lines)
set(expected "file   data/tides.csv\n")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(APPEND expected "${number}: ${line}\n")
endforeach()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed\n${output}\nexpected\n${expected}")
endif()
message(STATUS "${PROGRAM}: ${number} lines read in place")
