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
file(WRITE ${WORK}/ok.json "{\"entries\": [{\"file\": \"a.txt\"}]}")
file(COPY_FILE ${project}/a.txt ${WORK}/a.txt)
# A folder of the project that binds a target of its parent.
file(WRITE ${project}/sub/CMakeLists.txt "limpet_bind(TARGET app FILES ../a.txt)\n")

# The stand-in tool, unless a case sets the real one.
set(LIMPET_TOOL "")

# Configures the project with `code` (and the environment variables given
# after it, NAME=VALUE); sets `status` and `output`.
function(configure code)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ARGN}
    ${CMAKE_COMMAND} -S ${project} -B ${WORK}/build -G Ninja
    -DLIMPET_BIND_MODULE=${LIMPET_BIND_MODULE} "-DCASE=${code}" -DCMAKE_INSTALL_PREFIX=${WORK}/prefix
    -DLIMPET_TOOL=${LIMPET_TOOL}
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
  # Several calls: groups of one target.
  "limpet_bind(TARGET app FILES a/x.txt)\nlimpet_bind(TARGET app FILES b/x.txt LEVEL 9)"
  "${project}/a/x.txt and ${project}/b/x.txt would both be stored as \"x.txt\""
  "limpet_bind(TARGET app FILES a/x.txt NAME_FROM relative BASE_DIR a)\nlimpet_bind(TARGET app FILES b/x.txt NAME_FROM relative BASE_DIR b)"
  "${project}/a/x.txt and ${project}/b/x.txt would both be stored as \"x.txt\""
  "limpet_bind(TARGET app FILES a.txt b.txt)\nlimpet_bind(TARGET app FILES a.txt LEVEL 0)"
  "${project}/a.txt is given twice"
  "limpet_bind(TARGET app FILES a.txt)\nlimpet_bind(TARGET app FILES b.txt LEVEL 11)"
  "LEVEL must be a number from 0 to 9"
  "limpet_bind(TARGET app FILES a.txt)\nlimpet_bind(TARGET app FILES b.txt PASSWORD_ENV)"
  "PASSWORD_ENV needs a value"
  "limpet_bind(TARGET app FILES a.txt)\nlimpet_bind(TARGET app MANIFEST ${WORK}/ok.json)"
  "app is bound already (${WORK}/build/limpet_bind/app.json)"
  "limpet_bind(TARGET app MANIFEST ${WORK}/ok.json)\nlimpet_bind(TARGET app FILES a.txt)"
  "app is bound with MANIFEST ${WORK}/ok.json, which sets every entry"
  "limpet_bind(TARGET app MANIFEST ${WORK}/ok.json)\nlimpet_bind(TARGET app MANIFEST ${WORK}/ok.json)"
  "MANIFEST sets every entry and goes with no other call for the target"
  "limpet_bind(TARGET app FILES a.txt INSTALL_DESTINATION bin)\nlimpet_bind(TARGET app FILES b.txt INSTALL_DESTINATION lib)"
  "INSTALL_DESTINATION lib differs from bin, given before for app"
  "limpet_bind(TARGET app FILES a.txt INSTALL_DESTINATION bin INSTALL_COMPONENT runtime)\nlimpet_bind(TARGET app FILES b.txt INSTALL_DESTINATION bin INSTALL_COMPONENT extra)"
  "INSTALL_COMPONENT extra differs from runtime, given before for app"
  "limpet_bind(TARGET app FILES a.txt)\nlimpet_bind(TARGET app FILES b.txt INSTALL_COMPONENT runtime)"
  "INSTALL_COMPONENT goes with INSTALL_DESTINATION"
  "add_subdirectory(sub)"
  "call it in the folder that creates app (${project})")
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

# Checks that the manifest written for app holds exactly `expected`: for
# each entry its file, name, id, level and password variable ("-" for none).
function(expect_manifest)
  set(expected ${ARGN})
  file(READ ${WORK}/build/limpet_bind/app.json manifest)
  string(JSON count LENGTH "${manifest}" entries)
  set(got)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      foreach(key file name id level password_env)
        string(JSON value ERROR_VARIABLE missing GET "${manifest}" entries ${i} ${key})
        if(missing)
          set(value "-")
        endif()
        list(APPEND got "${value}")
      endforeach()
    endforeach()
  endif()
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "manifest:\n${manifest}\nexpected the entries ${expected}")
  endif()
endfunction()

# Accepted: names relative to BASE_DIR, JSON-escaped, numbered from 1.
configure("limpet_bind(TARGET app FILES \"assets/say \\\"hi\\\".txt\" assets/d/x.bin NAME_FROM relative BASE_DIR assets LEVEL 0)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a valid call failed:\n${output}")
endif()
expect_manifest(
  "${project}/assets/say \"hi\".txt" "say \"hi\".txt" 1 0 -
  "${project}/assets/d/x.bin" "d/x.bin" 2 0 -)

# Accepted: groups, each with its level, names and password variable,
# numbered on from the group before. The manifest names the variable; the
# password it holds is written nowhere in the build tree.
configure("limpet_bind(TARGET app FILES a.txt b.txt LEVEL 0)
limpet_bind(TARGET app FILES \"assets/say \\\"hi\\\".txt\" assets/d/x.bin NAME_FROM relative BASE_DIR assets LEVEL 9 PASSWORD_ENV APP_PW)
limpet_bind(TARGET app FILES a/x.txt PASSWORD_ENV OTHER_PW)" APP_PW=kept-out-of-the-build OTHER_PW=kept-out-too)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "groups were refused:\n${output}")
endif()
expect_manifest(
  "${project}/a.txt" "a.txt" 1 0 -
  "${project}/b.txt" "b.txt" 2 0 -
  "${project}/assets/say \"hi\".txt" "say \"hi\".txt" 3 9 APP_PW
  "${project}/assets/d/x.bin" "d/x.bin" 4 9 APP_PW
  "${project}/a/x.txt" "x.txt" 5 6 OTHER_PW)
file(GLOB_RECURSE written ${WORK}/build/*)
foreach(file IN LISTS written)
  file(STRINGS ${file} leaked REGEX "kept-out")
  if(leaked)
    message(FATAL_ERROR "${file} holds a password: ${leaked}")
  endif()
endforeach()

# Accepted: a file that a custom command of the folder makes.
configure("add_custom_command(OUTPUT \${CMAKE_CURRENT_BINARY_DIR}/made.txt COMMAND \${CMAKE_COMMAND} -E touch made.txt)
limpet_bind(TARGET app FILES \${CMAKE_CURRENT_BINARY_DIR}/made.txt)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a file made by the build was refused:\n${output}")
endif()

# MTIME and MODE: each group's go into its entries of the manifest; a
# SOURCE_DATE_EPOCH set when CMake runs goes into the binding commands.
configure("limpet_bind(TARGET app FILES a.txt MTIME @1704164645 MODE a=rX,u+w)
limpet_bind(TARGET app FILES b.txt MODE 0600 INSTALL_DESTINATION bin)
install(TARGETS app DESTINATION bin)" SOURCE_DATE_EPOCH=1000000000)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "MTIME and MODE were refused:\n${output}")
endif()
file(READ ${WORK}/build/limpet_bind/app.json manifest)
foreach(check IN ITEMS "0;modified;@1704164645" "0;mode;a=rX,u+w" "1;mode;0600")
  list(GET check 0 i)
  list(GET check 1 key)
  list(GET check 2 expected)
  string(JSON value ERROR_VARIABLE missing GET "${manifest}" entries ${i} ${key})
  if(NOT value STREQUAL expected)
    message(FATAL_ERROR "entry ${i} has the ${key} \"${value}\", expected ${expected}:\n${manifest}")
  endif()
endforeach()
string(JSON value ERROR_VARIABLE missing GET "${manifest}" entries 1 modified)
if(NOT missing)
  message(FATAL_ERROR "the MTIME of one group went into another:\n${manifest}")
endif()
file(READ ${WORK}/build/build.ninja ninja)
file(READ ${WORK}/build/cmake_install.cmake script)
if(NOT ninja MATCHES "env SOURCE_DATE_EPOCH=1000000000 [^\n]* bind "
   OR NOT script MATCHES "set\\(ENV{SOURCE_DATE_EPOCH} \"1000000000\"\\)")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH does not go with the binding commands:\n${ninja}\n${script}")
endif()
configure("limpet_bind(TARGET app MANIFEST ${WORK}/ok.json MTIME 2024-01-02 MODE go-w)")
file(READ ${WORK}/build/build.ninja ninja)
if(NOT status EQUAL 0 OR NOT ninja MATCHES "--manifest [^\n]*ok.json --mtime=2024-01-02 --mode=go-w")
  message(FATAL_ERROR "MANIFEST does not pass MTIME and MODE on:\n${output}")
endif()

# With the real tool: a program built with SOURCE_DATE_EPOCH, given when
# CMake runs or only when the build runs, records no later time.
if(TOOL)
  set(LIMPET_TOOL ${TOOL})
  foreach(given IN ITEMS configure build)
    file(REMOVE_RECURSE ${WORK}/build)
    set(configure_env)
    set(build_env --unset=SOURCE_DATE_EPOCH)
    if(given STREQUAL "configure")
      set(configure_env SOURCE_DATE_EPOCH=1000000000)
    else()
      set(build_env SOURCE_DATE_EPOCH=1000000000)
    endif()
    configure("limpet_bind(TARGET app FILES a.txt b.txt MODE a=r)" ${configure_env})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${build_env} ${CMAKE_COMMAND} --build ${WORK}/build
                    RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE out)
    execute_process(COMMAND ${TOOL} list ${WORK}/build/app --json OUTPUT_VARIABLE listed RESULT_VARIABLE result)
    if(NOT status EQUAL 0 OR NOT built EQUAL 0 OR NOT result EQUAL 0)
      message(FATAL_ERROR "SOURCE_DATE_EPOCH at ${given} time: the build failed:\n${output}\n${out}")
    endif()
    foreach(i IN ITEMS 0 1)
      string(JSON modified GET "${listed}" entries ${i} modified)
      string(JSON mode GET "${listed}" entries ${i} mode)
      if(NOT modified STREQUAL "2001-09-09T01:46:40.000000000Z" OR NOT mode STREQUAL "0444")
        message(FATAL_ERROR "SOURCE_DATE_EPOCH at ${given} time: entry ${i} records ${modified}, ${mode}:\n${listed}")
      endif()
    endforeach()
  endforeach()
  set(LIMPET_TOOL "")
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
string(FIND "${script}" "--manifest \"${WORK}/build/limpet_bind/app.json\" -q" manifest_at)
if(bind_at EQUAL -1 OR manifest_at EQUAL -1 OR strip_at EQUAL -1 OR bind_at LESS strip_at)
  message(FATAL_ERROR "the installation does not bind the program after installing and stripping it:\n${script}")
endif()

# MANIFEST: the tool takes PASSWORD_ENV for the entries without a password
# of their own, when the build binds and when the installation does.
configure("limpet_bind(TARGET app MANIFEST ${WORK}/ok.json PASSWORD_ENV PW INSTALL_DESTINATION bin)
install(TARGETS app DESTINATION bin)")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "MANIFEST with INSTALL_DESTINATION was refused:\n${output}")
endif()
file(READ ${WORK}/build/cmake_install.cmake script)
file(READ ${WORK}/build/build.ninja ninja)
foreach(text IN ITEMS script ninja)
  string(REGEX MATCH "--manifest \"?${WORK}/ok.json\"? --password-env PW" found "${${text}}")
  if(NOT found)
    message(FATAL_ERROR "the ${text} does not bind with the manifest and PASSWORD_ENV:\n${${text}}")
  endif()
endforeach()

# The RUNPATH of the installed app (prefix ${WORK}/prefix): each case, then
# the INSTALL_RPATH the app gets ("none": none).
set(link "target_link_libraries(app PRIVATE limpet::limpet)")
set(bind "limpet_bind(TARGET app FILES a.txt INSTALL_DESTINATION")
set(cases
  # The library in the prefix: found from the program's own folder, and
  # where it lies when the program is installed with another --prefix.
  "stand_in_library(${WORK}/prefix/lib)\n${link}\n${bind} bin)"
  "$ORIGIN/../lib:${WORK}/prefix/lib"
  "stand_in_library(${WORK}/prefix/lib)\n${link}\n${bind} libexec/app)"
  "$ORIGIN/../../lib:${WORK}/prefix/lib"
  # Linked after the call, or through a library of the project.
  "stand_in_library(${WORK}/prefix/lib)\n${bind} bin)\n${link}"
  "$ORIGIN/../lib:${WORK}/prefix/lib"
  "stand_in_library(${WORK}/prefix/lib)\nadd_library(wrap INTERFACE)\ntarget_link_libraries(wrap INTERFACE limpet::limpet)\ntarget_link_libraries(app PRIVATE wrap)\n${bind} bin)"
  "$ORIGIN/../lib:${WORK}/prefix/lib"
  # Elsewhere: its folder.
  "stand_in_library(${WORK}/elsewhere/lib)\n${link}\n${bind} bin)"
  "${WORK}/elsewhere/lib"
  "stand_in_library(${WORK}/prefix/lib)\n${link}\n${bind} ${WORK}/opt/bin)"
  "${WORK}/prefix/lib"
  # Nothing to do, or the project's own choice.
  "list(GET CMAKE_C_IMPLICIT_LINK_DIRECTORIES 0 system)\nstand_in_library(\${system})\n${link}\n${bind} bin)"
  "none"
  "stand_in_library(${WORK}/prefix/lib)\n${link}\nset_target_properties(app PROPERTIES INSTALL_RPATH /own)\n${bind} bin)"
  "/own"
  "stand_in_library(${WORK}/prefix/lib)\nset(CMAKE_SKIP_INSTALL_RPATH ON)\n${link}\n${bind} bin)"
  "none"
  "stand_in_library(${WORK}/prefix/lib)\n${bind} bin)"
  "none"
  "stand_in_library(${WORK}/prefix/lib)\n${link}\nlimpet_bind(TARGET app FILES a.txt)"
  "none")
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} code)
  list(GET cases ${j} expected)
  configure("${code}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${code}\nfailed:\n${output}")
  endif()
  file(READ ${WORK}/build/install_rpath.txt rpath)
  if(NOT rpath STREQUAL expected)
    message(FATAL_ERROR "${code}\ngave the INSTALL_RPATH \"${rpath}\", expected \"${expected}\"")
  endif()
endforeach()
