# Runs a program that restores the files bound to it (bound_assets DIR [PW])
# and checks that DIR then holds exactly the files below ASSETS, byte for
# byte, under the same relative paths.
#
#   cmake -DPROGRAM=prog -DASSETS=dir -DOUT=dir [-DPASSWORD=pw] -P CheckRestored.cmake
foreach(var PROGRAM ASSETS OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckRestored.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${PROGRAM} ${OUT} ${PASSWORD} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} ${OUT} failed: ${status}")
endif()

file(GLOB_RECURSE expected RELATIVE ${ASSETS} ${ASSETS}/*)
file(GLOB_RECURSE restored RELATIVE ${OUT} ${OUT}/*)
list(SORT expected)
list(SORT restored)
if(NOT expected STREQUAL restored)
  message(FATAL_ERROR "restored [${restored}], expected [${expected}]")
endif()
foreach(file IN LISTS expected)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${ASSETS}/${file} ${OUT}/${file}
    RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${OUT}/${file} differs from ${ASSETS}/${file}")
  endif()
endforeach()
list(LENGTH expected count)
message(STATUS "${PROGRAM}: ${count} files restored intact")
