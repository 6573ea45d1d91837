# Compiles each public header alone, in a file that includes nothing else:
# as C++17 the compiler must stop with exactly one error, the #error that
# names the standard the headers need; as C++20 it must compile. LQExport.h
# must compile as C, and the C header limpet_c.h as C and as C++ of any
# standard.
#
#   cmake -DCXX=<compiler> -DHEADERS=<h1;h2;...> -DWORK=<dir> -P HeadersNeedCxx20.cmake
cmake_minimum_required(VERSION 3.25)
set(message "Limpet's headers need C++20 or later: compile with -std=c++20")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(include_args "")
foreach(header IN LISTS HEADERS)
  get_filename_component(dir ${header} DIRECTORY)
  if(NOT "-I${dir}" IN_LIST include_args)
    list(APPEND include_args "-I${dir}")
  endif()
endforeach()

# Runs the compiler on `source`; sets `status` and `output`.
function(compile source)
  execute_process(COMMAND ${CXX} ${ARGN} -fsyntax-only -fno-diagnostics-color ${include_args} ${source}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(status ${result} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(header IN LISTS HEADERS)
  get_filename_component(name ${header} NAME)
  string(MAKE_C_IDENTIFIER ${name} stem)
  set(source ${WORK}/${stem}.cpp)
  file(WRITE ${source} "#include \"${name}\"\n")

  # The C header is for C and for C++ programs of any standard.
  if(name STREQUAL "limpet_c.h")
    foreach(standard -std=c++17 -std=c++11)
      compile(${source} ${standard})
      if(NOT status EQUAL 0)
        string(APPEND problems "limpet_c.h does not compile as ${standard}:\n${output}\n")
      endif()
    endforeach()
    file(WRITE ${WORK}/capi.c "#include \"limpet_c.h\"\n")
    compile(${WORK}/capi.c -x c -std=c11 -pedantic-errors)
    if(NOT status EQUAL 0)
      string(APPEND problems "limpet_c.h does not compile as C11:\n${output}\n")
    endif()
    continue()
  endif()

  compile(${source} -std=c++17)
  # GCC: "LQExport.h:50:6: error: #error "..."", clang: "...: error: "..."".
  string(REGEX MATCHALL "[^\n]*error:[^\n]*" errors "${output}")
  list(LENGTH errors count)
  string(FIND "${errors}" "${message}" at)
  if(status EQUAL 0 OR NOT count EQUAL 1 OR at EQUAL -1)
    string(APPEND problems "${name} as C++17 does not stop with the one error \"${message}\":\n${output}\n")
  endif()

  compile(${source} -std=c++20)
  if(NOT status EQUAL 0)
    string(APPEND problems "${name} does not compile as C++20:\n${output}\n")
  endif()

  if(name STREQUAL "LQExport.h")
    file(WRITE ${WORK}/export.c "#include \"LQExport.h\"\n")
    compile(${WORK}/export.c -x c -std=c11)
    if(NOT status EQUAL 0)
      string(APPEND problems "LQExport.h does not compile as C:\n${output}\n")
    endif()
  endif()
endforeach()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${problems}")
endif()
list(LENGTH HEADERS count)
message(STATUS "${count} headers: one error as C++17, none as C++20")
