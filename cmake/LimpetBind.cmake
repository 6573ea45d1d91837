# limpet_bind(): binds files to a program each time the program is linked,
# and again once it is installed.
#
#   limpet_bind(TARGET app
#               FILES file... [LEVEL n] [NAME_FROM basename|relative [BASE_DIR dir]]
#               [PASSWORD_ENV VAR]
#               [INSTALL_DESTINATION dir [INSTALL_COMPONENT component]])
#   limpet_bind(TARGET app MANIFEST m.json [PASSWORD_ENV VAR]
#               [INSTALL_DESTINATION dir [INSTALL_COMPONENT component]])
#
# FILES: the files, in this order, with identifiers 1, 2, ... and the
# compression level LEVEL (0 stores, 1 to 9 are zlib's levels; default 6).
# Each is stored under its base name (NAME_FROM basename, the default) or
# under its path relative to BASE_DIR (NAME_FROM relative; BASE_DIR defaults
# to the current source folder), with forward slashes. Relative paths count
# from the current source folder. Two files with one stored name, a file
# outside BASE_DIR, and a file that does not exist (unless a custom command
# of this folder, declared before, makes it) are refused here.
#
# MANIFEST: a manifest of `limpet bind --manifest` that sets every entry
# itself, {"entries":[{"file","name","id","level","password"}]}; a relative
# "file" counts from the manifest's folder.
#
# PASSWORD_ENV: every file without a password of its own is encrypted with the
# password that this environment variable holds when the build runs (and
# when the installation runs, with INSTALL_DESTINATION).
#
# INSTALL_DESTINATION: the folder that install(TARGETS app ...) puts the
# program in (relative to the installation prefix, or absolute). The
# installed program is bound again at the end of this folder's
# installation, after `cmake --install --strip` or CPack's stripping has
# dropped the files: strip, then bind, then sign. INSTALL_COMPONENT names
# the install component of that step.
#
# The program is bound right after each link, and linked again (and so bound
# again) when a bound file, the manifest or the limpet tool changes; a build
# with nothing changed leaves it alone. A new value of the password variable
# alone does not rebind. Call limpet_bind once per target, in the folder that
# creates the target. Stripping a bound program afterwards (`strip`, Debian's
# dh_strip) drops the bound files: bind it again then, with the manifest that
# the target's property LIMPET_BIND_MANIFEST names.

include_guard(GLOBAL)

# "text" as a JSON string.
function(_limpet_json_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Refuses a file to bind that does not exist when CMake runs, unless a
# custom command of this folder makes it: the build would stop at it with
# no word about limpet_bind.
function(_limpet_require_file path given)
  if(EXISTS "${path}")
    return()
  endif()
  get_source_file_property(generated "${path}" GENERATED)
  if(NOT generated)
    message(FATAL_ERROR "limpet_bind: the file to bind ${given} does not exist (${path})")
  endif()
endfunction()

# Writes the manifest for FILES into `manifest`, touching the file only when
# its content changes (a new date would relink the program). Sets `inputs` to
# the absolute paths of the files.
function(_limpet_write_manifest manifest inputs)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LEVEL;NAME_FROM;BASE_DIR" "FILES")
  if(NOT DEFINED arg_LEVEL)
    set(arg_LEVEL 6)
  endif()
  if(NOT arg_LEVEL MATCHES "^[0-9]$")
    message(FATAL_ERROR "limpet_bind: LEVEL must be a number from 0 to 9, not \"${arg_LEVEL}\"")
  endif()
  if(NOT DEFINED arg_NAME_FROM)
    set(arg_NAME_FROM basename)
  endif()
  if(NOT arg_NAME_FROM MATCHES "^(basename|relative)$")
    message(FATAL_ERROR "limpet_bind: NAME_FROM must be basename or relative, not \"${arg_NAME_FROM}\"")
  endif()
  if(DEFINED arg_BASE_DIR AND NOT arg_NAME_FROM STREQUAL "relative")
    message(FATAL_ERROR "limpet_bind: BASE_DIR goes with NAME_FROM relative")
  endif()
  if(NOT DEFINED arg_BASE_DIR)
    set(arg_BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  cmake_path(ABSOLUTE_PATH arg_BASE_DIR NORMALIZE)

  set(entries "")
  set(separator "")
  set(names)
  set(paths)
  set(id 0)
  foreach(file IN LISTS arg_FILES)
    cmake_path(ABSOLUTE_PATH file NORMALIZE OUTPUT_VARIABLE path)
    if(arg_NAME_FROM STREQUAL "basename")
      cmake_path(GET path FILENAME name)
    else()
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${arg_BASE_DIR} OUTPUT_VARIABLE name)
      if(name STREQUAL "" OR name MATCHES "^\\.\\.(/|$)" OR IS_ABSOLUTE "${name}")
        message(FATAL_ERROR "limpet_bind: ${path} does not lie below BASE_DIR ${arg_BASE_DIR}")
      endif()
    endif()
    list(FIND names "${name}" taken)
    if(NOT taken EQUAL -1)
      list(GET paths ${taken} first)
      if(arg_NAME_FROM STREQUAL "basename")
        message(FATAL_ERROR "limpet_bind: ${first} and ${path} would both be stored as \"${name}\"; "
                            "give NAME_FROM relative (and BASE_DIR) to store the files under their paths")
      endif()
      message(FATAL_ERROR "limpet_bind: ${path} is given twice")
    endif()
    _limpet_require_file("${path}" "${file}")
    list(APPEND names "${name}")
    list(APPEND paths "${path}")
    math(EXPR id "${id} + 1")
    _limpet_json_string(json_path "${path}")
    _limpet_json_string(json_name "${name}")
    string(APPEND entries "${separator}\n    {\"file\": ${json_path}, \"name\": ${json_name}, "
                          "\"id\": ${id}, \"level\": ${arg_LEVEL}}")
    set(separator ",")
  endforeach()

  file(WRITE ${manifest}.new "{\"entries\": [${entries}\n]}\n")
  file(COPY_FILE ${manifest}.new ${manifest} ONLY_IF_DIFFERENT)
  file(REMOVE ${manifest}.new)
  set(${inputs} ${paths} PARENT_SCOPE)
endfunction()

# Sets `inputs` to the absolute paths of the files a manifest names, and has
# CMake read the manifest again when it changes.
function(_limpet_read_manifest manifest inputs)
  file(READ ${manifest} document)
  string(JSON count ERROR_VARIABLE error LENGTH "${document}" entries)
  if(error)
    message(FATAL_ERROR "limpet_bind: ${manifest} has no \"entries\" array: ${error}")
  endif()
  cmake_path(GET manifest PARENT_PATH folder)
  set(paths)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON file ERROR_VARIABLE error GET "${document}" entries ${i} file)
      if(error)
        message(FATAL_ERROR "limpet_bind: ${manifest}: entry ${i} has no \"file\"")
      endif()
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
      _limpet_require_file("${path}" "${file} (entry ${i} of ${manifest})")
      list(APPEND paths ${path})
    endforeach()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(${inputs} ${paths} PARENT_SCOPE)
endfunction()

# Binds the installed copy of `target` in `destination` at the end of the
# installation (called when the folder that called limpet_bind is done, so
# that it follows its install(TARGETS) and the stripping that goes with it).
function(_limpet_bind_installed target destination component manifest password_env)
  if(IS_ABSOLUTE "${destination}")
    set(folder "\$ENV{DESTDIR}${destination}")
  else()
    set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  set(password "")
  if(password_env)
    set(password "--password-env ${password_env}")
  endif()
  set(component_option)
  if(component)
    set(component_option COMPONENT ${component})
  endif()
  install(CODE "
    set(_limpet_program \"${folder}/$<TARGET_FILE_NAME:${target}>\")
    if(NOT EXISTS \"\${_limpet_program}\")
      message(FATAL_ERROR \"limpet_bind: \${_limpet_program} is not installed; INSTALL_DESTINATION must be the folder that install(TARGETS ${target}) names\")
    endif()
    message(STATUS \"Binding files to: \${_limpet_program}\")
    execute_process(COMMAND \"$<TARGET_FILE:limpet::tool>\" bind \"\${_limpet_program}\" --manifest \"${manifest}\" ${password} -q
                    RESULT_VARIABLE _limpet_result)
    if(NOT _limpet_result EQUAL 0)
      message(FATAL_ERROR \"limpet_bind: binding files to the installed ${target} failed\")
    endif()" ${component_option})
endfunction()

function(limpet_bind)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "TARGET;MANIFEST;LEVEL;NAME_FROM;BASE_DIR;PASSWORD_ENV;INSTALL_DESTINATION;INSTALL_COMPONENT" "FILES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "limpet_bind: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  # A PASSWORD_ENV without its variable must not bind the files unencrypted.
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "limpet_bind: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(NOT arg_TARGET OR NOT TARGET ${arg_TARGET})
    message(FATAL_ERROR "limpet_bind: TARGET must name a target of this project")
  endif()
  get_target_property(type ${arg_TARGET} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    message(FATAL_ERROR "limpet_bind: ${arg_TARGET} is a ${type}; only linked programs and libraries can be bound")
  endif()
  get_target_property(bound ${arg_TARGET} LIMPET_BIND_MANIFEST)
  if(bound)
    message(FATAL_ERROR "limpet_bind: ${arg_TARGET} is bound already; a second binding would replace the first")
  endif()
  if(NOT TARGET limpet::tool)
    message(FATAL_ERROR "limpet_bind needs the limpet tool (target limpet::tool), which was not built or installed")
  endif()

  if(DEFINED arg_MANIFEST)
    if(DEFINED arg_FILES OR DEFINED arg_LEVEL OR DEFINED arg_NAME_FROM OR DEFINED arg_BASE_DIR)
      message(FATAL_ERROR "limpet_bind: MANIFEST sets every entry; FILES, LEVEL, NAME_FROM and BASE_DIR do not go with it")
    endif()
    cmake_path(ABSOLUTE_PATH arg_MANIFEST NORMALIZE OUTPUT_VARIABLE manifest)
    _limpet_read_manifest(${manifest} inputs)
  elseif(DEFINED arg_FILES)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/limpet_bind/${arg_TARGET}.json)
    set(options FILES ${arg_FILES})
    foreach(option LEVEL NAME_FROM BASE_DIR)
      if(DEFINED arg_${option})
        list(APPEND options ${option} ${arg_${option}})
      endif()
    endforeach()
    _limpet_write_manifest(${manifest} inputs ${options})
  else()
    message(FATAL_ERROR "limpet_bind: give FILES or MANIFEST")
  endif()

  set(password)
  if(DEFINED arg_PASSWORD_ENV)
    set(password --password-env ${arg_PASSWORD_ENV})
  endif()

  # A change of any input relinks the program, and every link binds.
  set_property(TARGET ${arg_TARGET} PROPERTY LIMPET_BIND_MANIFEST ${manifest})
  set_property(TARGET ${arg_TARGET} APPEND PROPERTY LINK_DEPENDS
    ${manifest} ${inputs} $<TARGET_FILE:limpet::tool>)
  add_custom_command(TARGET ${arg_TARGET} POST_BUILD
    COMMAND limpet::tool bind $<TARGET_FILE:${arg_TARGET}> --manifest ${manifest} ${password}
    COMMENT "Binding files to ${arg_TARGET}"
    VERBATIM)
  get_target_property(tool limpet::tool ALIASED_TARGET)
  if(tool)
    # Built here: build the tool before the program.
    add_dependencies(${arg_TARGET} ${tool})
  endif()

  if(DEFINED arg_INSTALL_COMPONENT AND NOT DEFINED arg_INSTALL_DESTINATION)
    message(FATAL_ERROR "limpet_bind: INSTALL_COMPONENT goes with INSTALL_DESTINATION")
  endif()
  if(DEFINED arg_INSTALL_DESTINATION)
    # The values are taken now (a deferred call would read the variables
    # when it runs, in the folder's scope).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _limpet_bind_installed [==[${arg_TARGET}]==]
      [==[${arg_INSTALL_DESTINATION}]==] [==[${arg_INSTALL_COMPONENT}]==] [==[${manifest}]==]
      [==[${arg_PASSWORD_ENV}]==])")
  endif()
endfunction()
