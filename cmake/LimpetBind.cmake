# limpet_bind(): binds files to a program each time the program is linked.
#
#   limpet_bind(TARGET app
#               FILES file... [LEVEL n] [NAME_FROM basename|relative [BASE_DIR dir]]
#               [PASSWORD_ENV VAR])
#   limpet_bind(TARGET app MANIFEST m.json [PASSWORD_ENV VAR])
#
# FILES: the files, in this order, with identifiers 1, 2, ... and the
# compression level LEVEL (0 stores, 1 to 9 are zlib's levels; default 6).
# Each is stored under its base name (NAME_FROM basename, the default) or
# under its path relative to BASE_DIR (NAME_FROM relative; BASE_DIR defaults
# to the current source folder), with forward slashes. Relative paths count
# from the current source folder. Two files with one stored name, or a file
# outside BASE_DIR, are refused here.
#
# MANIFEST: a manifest of `limpet bind --manifest` that sets every entry
# itself, {"entries":[{"file","name","id","level","password"}]}; a relative
# "file" counts from the manifest's folder.
#
# PASSWORD_ENV: every file without a password of its own is encrypted with the
# password that this environment variable holds when the build runs.
#
# The program is bound right after each link, and linked again (and so bound
# again) when a bound file, the manifest or the limpet tool changes; a build
# with nothing changed leaves it alone. A new value of the password variable
# alone does not rebind. Call limpet_bind once per target, in the folder that
# creates the target. Do not strip a bound program afterwards (`strip`,
# `cmake --install --strip`): stripping drops the bound files.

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
    if(name IN_LIST names)
      message(FATAL_ERROR "limpet_bind: two files would be stored as \"${name}\"")
    endif()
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
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${folder} NORMALIZE)
      list(APPEND paths ${file})
    endforeach()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  set(${inputs} ${paths} PARENT_SCOPE)
endfunction()

function(limpet_bind)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;MANIFEST;LEVEL;NAME_FROM;BASE_DIR;PASSWORD_ENV" "FILES")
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
endfunction()
