# Compiles a file that includes every public header, with the headers' own
# folders on the include path and, before the system's folders, a folder
# whose zlib.h stops the compilation.
#
#   cmake -DCXX=<compiler> -DHEADERS=<h1;h2;...> -DWORK=<dir> -P HeadersWithoutZlib.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/poison)
foreach(name zlib.h zconf.h)
  file(WRITE ${WORK}/poison/${name} "#error \"${name} is included by a public header\"\n")
endforeach()

set(source "")
set(include_args "")
foreach(header IN LISTS HEADERS)
  get_filename_component(name ${header} NAME)
  get_filename_component(dir ${header} DIRECTORY)
  string(APPEND source "#include \"${name}\"\n")
  if(NOT "-I${dir}" IN_LIST include_args)
    list(APPEND include_args "-I${dir}")
  endif()
endforeach()
string(APPEND source "int main() { return 0; }\n")
file(WRITE ${WORK}/all_headers.cpp "${source}")

execute_process(
  COMMAND ${CXX} -std=c++20 -fsyntax-only -I${WORK}/poison ${include_args} ${WORK}/all_headers.cpp
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The public headers do not compile without zlib's headers:\n${output}")
endif()
