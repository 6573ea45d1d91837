# What limpet_bind refuses when CMake runs, and the manifest it writes for
# FILES. Each case configures bind_project with its own call.
#
#   cmake -DLIMPET_BIND_MODULE=cmake/LimpetBind.cmake -DWORK=dir -P LimpetBindArguments.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/build)
# The project, with the files the cases bind, in a folder of its own.
file(COPY ${CMAKE_CURRENT_LIST_DIR}/bind_project DESTINATION ${WORK})
set(project ${WORK}/bind_project)
foreach(name a/x.txt b/x.txt a.txt b.txt "assets/say \"hi\".txt" assets/d/x.bin)
  file(WRITE "${project}/${name}" "${name}")
endforeach()
file(WRITE ${WORK}/outside.txt "outside")
file(WRITE ${WORK}/bad.json "{\"files\": []}")
file(WRITE ${WORK}/missing.json "{\"entries\": [{\"file\": \"a.txt\"}, {\"file\": \"nothere.bin\"}]}")
file(COPY_FILE ${project}/a.txt ${WORK}/a.txt)

# Configures the project with `code`; sets `status` and `output`.
function(configure code)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/build -G Ninja
    -DLIMPET_BIND_MODULE=${LIMPET_BIND_MODULE} "-DCASE=${code}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${result} PARENT_SCOPE)
  # CMake wraps long messages: compare with single spaces.
  string(REGEX REPLACE "[ \n]+" " " output "${out}${err}")
  set(output "${output}" PARENT_SCOPE)
endfunction()

# Each case: the call, then words of the error it must raise.
set(cases
  "limpet_bind(TARGET app FILES a/x.txt b/x.txt)"
  "${project}/a/x.txt and ${project}/b/x.txt would both be stored as \"x.txt\""
  "limpet_bind(TARGET app FILES a/x.txt b/x.txt)"
  "give NAME_FROM relative (and BASE_DIR) to store the files under their paths"
  "limpet_bind(TARGET app FILES a/x.txt a/../a/x.txt NAME_FROM relative)"
  "${project}/a/x.txt is given twice"
  "limpet_bind(TARGET app FILES a.txt missing.txt)"
  "the file to bind missing.txt does not exist (${project}/missing.txt)"
  "limpet_bind(TARGET app MANIFEST ${WORK}/missing.json)"
  "the file to bind nothere.bin (entry 1 of ${WORK}/missing.json) does not exist"
  "limpet_bind(TARGET app FILES a.txt INSTALL_COMPONENT runtime)"
  "INSTALL_COMPONENT goes with INSTALL_DESTINATION"
  "limpet_bind(TARGET app FILES ../outside.txt NAME_FROM relative)"
  "does not lie below BASE_DIR"
  "limpet_bind(TARGET app FILES a.txt BASE_DIR sub)"
  "BASE_DIR goes with NAME_FROM relative"
  "limpet_bind(TARGET app FILES a.txt NAME_FROM path)"
  "NAME_FROM must be basename or relative"
  "limpet_bind(TARGET app FILES a.txt LEVEL 10)"
  "LEVEL must be a number from 0 to 9"
  "limpet_bind(TARGET app MANIFEST m.json FILES a.txt)"
  "FILES, LEVEL, NAME_FROM and BASE_DIR do not go with it"
  "limpet_bind(TARGET app MANIFEST ${WORK}/bad.json)"
  "has no \"entries\" array"
  "limpet_bind(TARGET app)"
  "give FILES or MANIFEST"
  "limpet_bind(TARGET app FILES a.txt LEVEL 1 PASSWORD_ENV)"
  "PASSWORD_ENV needs a value"
  "limpet_bind(app FILES a.txt)"
  "unknown arguments app"
  "limpet_bind(TARGET missing FILES a.txt)"
  "TARGET must name a target"
  "limpet_bind(TARGET archive FILES a.txt)"
  "is a STATIC_LIBRARY"
  "limpet_bind(TARGET app FILES a.txt)\nlimpet_bind(TARGET app FILES b.txt)"
  "app is bound already")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} code)
  list(GET cases ${j} words)
  configure("${code}")
  string(FIND "${output}" "${words}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${code}\nshould fail with \"${words}\", gave ${status}:\n${output}")
  endif()
endforeach()

# Accepted: names relative to BASE_DIR, JSON-escaped, numbered from 1.
configure("limpet_bind(TARGET app FILES \"assets/say \\\"hi\\\".txt\" assets/d/x.bin NAME_FROM relative BASE_DIR assets LEVEL 0)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a valid call failed:\n${output}")
endif()
file(READ ${WORK}/build/limpet_bind/app.json manifest)
set(expected
  "${project}/assets/say \"hi\".txt" "say \"hi\".txt" 1 0
  "${project}/assets/d/x.bin" "d/x.bin" 2 0)
set(got)
foreach(i 0 1)
  foreach(key file name id level)
    string(JSON value GET "${manifest}" entries ${i} ${key})
    list(APPEND got "${value}")
  endforeach()
endforeach()
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "manifest:\n${manifest}\nexpected the entries ${expected}")
endif()

# Accepted: a file that a custom command of the folder makes.
configure("add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/made.txt COMMAND \${CMAKE_COMMAND} -E touch made.txt)
limpet_bind(TARGET app FILES \${CMAKE_CURRENT_BINARY_DIR}/made.txt)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a file made by the build was refused:\n${output}")
endif()

# INSTALL_DESTINATION: the installation binds the installed copy, after the
# install(TARGETS) that comes later in the folder.
configure("limpet_bind(TARGET app FILES a.txt PASSWORD_ENV PW INSTALL_DESTINATION bin INSTALL_COMPONENT runtime)
install(TARGETS app DESTINATION bin COMPONENT runtime)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "INSTALL_DESTINATION was refused:\n${output}")
endif()
file(READ ${WORK}/build/cmake_install.cmake script)
string(FIND "${script}" "CMAKE_INSTALL_DO_STRIP" strip_at)
string(FIND "${script}" "\" bind \"" bind_at)
string(FIND "${script}" "--manifest \"${WORK}/build/limpet_bind/app.json\" --password-env PW" manifest_at)
if(bind_at EQUAL -1 OR manifest_at EQUAL -1 OR strip_at EQUAL -1 OR bind_at LESS strip_at)
  message(FATAL_ERROR "the installation does not bind the program after installing and stripping it:\n${script}")
endif()
