# Runs read_in_place (examples/read_in_place.cpp) both ways and checks what
# it prints: the folder data/, then data/tides.csv line by line, numbered.
# First from the files bound to it, as the file in ASSETS holds them (with
# no ASSETS_DIR in its environment); then with ASSETS_DIR naming a copy of
# ASSETS that has changed since it was bound (a line more, a file more),
# which it must read instead. The copy is made in WORK (by default a folder
# beside the program).
#
#   cmake -DPROGRAM=prog -DASSETS=dir [-DWORK=dir] -P CheckReadInPlace.cmake
foreach(var PROGRAM ASSETS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckReadInPlace.cmake needs -D${var}=...")
  endif()
endforeach()
if(NOT DEFINED WORK)
  set(WORK "${PROGRAM}-assets")
endif()

# What the program prints for the folder `dir`: the file names of its
# data/ folder (`listing`), then its data/tides.csv numbered.
function(expected_output dir listing out)
  set(text "")
  foreach(name IN LISTS listing)
    string(APPEND text "file   ${name}\n")
  endforeach()
  file(STRINGS ${dir}/data/tides.csv lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(APPEND text "${number}: ${line}\n")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(check_run what expected)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} (${what}) failed (${status}): ${errors}")
  endif()
  if(NOT output STREQUAL expected)
    message(FATAL_ERROR "${PROGRAM} (${what}) printed\n${output}\nexpected\n${expected}")
  endif()
endfunction()

expected_output(${ASSETS} "data/tides.csv" bound)
check_run("its bound files" "${bound}" ${CMAKE_COMMAND} -E env --unset=ASSETS_DIR ${PROGRAM})

file(REMOVE_RECURSE ${WORK})
file(COPY ${ASSETS}/ DESTINATION ${WORK})
file(APPEND ${WORK}/data/tides.csv "23:59,1.0\n")
file(WRITE ${WORK}/data/notes.txt "not bound\n")
expected_output(${WORK} "data/notes.txt;data/tides.csv" folder)
check_run("ASSETS_DIR=${WORK}" "${folder}" ${CMAKE_COMMAND} -E env ASSETS_DIR=${WORK} ${PROGRAM})
file(REMOVE_RECURSE ${WORK})
message(STATUS "${PROGRAM}: read in place from its bound files and from a folder")
