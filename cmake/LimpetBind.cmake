# limpet_bind(): binds files to a program each time the program is linked,
# and again once it is installed.
#
#   limpet_bind(TARGET app
#               FILES file... [LEVEL n] [NAME_FROM basename|relative [BASE_DIR dir]]
#               [PASSWORD_ENV VAR] [MTIME time] [MODE mode]
#               [INSTALL_DESTINATION dir [INSTALL_COMPONENT component]])
#   limpet_bind(TARGET app MANIFEST m.json [PASSWORD_ENV VAR] [MTIME time] [MODE mode]
#               [INSTALL_DESTINATION dir [INSTALL_COMPONENT component]])
#
# FILES: a group of files, bound in this order with the compression level
# LEVEL (0 stores, 1 to 9 are zlib's levels; default 6). Each is stored
# under its base name (NAME_FROM basename, the default) or under its path
# relative to BASE_DIR (NAME_FROM relative; BASE_DIR defaults to the current
# source folder), with forward slashes. Relative paths count from the
# current source folder.
#
# Groups: each call with FILES adds one group to the target, with its own
# LEVEL, NAME_FROM, BASE_DIR and PASSWORD_ENV, after the groups of the
# calls before it. Identifiers go on across the groups: 1, 2, ... for the
# files of the first, then on from there.
#
#   limpet_bind(TARGET app FILES icons/a.png icons/b.png LEVEL 0)
#   limpet_bind(TARGET app FILES data/levels.json LEVEL 9 PASSWORD_ENV APP_DATA_PASSWORD)
#
# Refused when CMake runs: two files with one stored name, in one group or
# two (the message names both), a file outside BASE_DIR, and a file that
# does not exist (unless a custom command of this folder, declared before,
# makes it).
#
# MANIFEST: a manifest of `limpet bind --manifest` that sets every entry
# itself, {"entries":[{"file","name","id","level","password","password_env",
# "encrypted"}]}; a relative "file" counts from the manifest's folder. A
# target bound with MANIFEST takes no other call.
#
# PASSWORD_ENV: with FILES, every file of the group is encrypted with the
# password that this environment variable holds when the build runs (and
# when the installation runs, with INSTALL_DESTINATION); the generated
# manifest holds the variable's name ("password_env"), never the password,
# and an unset or empty variable stops the binding. With MANIFEST, the
# password of every entry that sets none of its own.
#
# MTIME and MODE: the modification time and the change of permission bits
# that the bound files record, as the tool's --mtime and --mode take them
# (MTIME @1704164645 or 2024-01-02T03:04:05Z; MODE a=rX,u+w or 0644). With
# FILES they go into the group's entries ("modified", "mode"); with
# MANIFEST they are passed to the tool for the entries that set none.
#
# SOURCE_DATE_EPOCH: every time a bound file records is at most this value
# when the variable is set (a whole number of seconds), as with the tool. Set
# when CMake runs, its value is written into the binding commands (the build
# and the installation then use it whatever their environment); otherwise
# they take it from the environment of the build and of the installation.
#
# INSTALL_DESTINATION: the folder that install(TARGETS app ...) puts the
# program in (relative to the installation prefix, or absolute). The
# installed program is bound again at the end of this folder's
# installation, after `cmake --install --strip` or CPack's stripping has
# dropped the files: strip, then bind, then sign. INSTALL_COMPONENT names
# the install component of that step. Give them in one call of the target
# (or the same values in several).
#
# With INSTALL_DESTINATION, a program that links limpet::limpet and sets no
# INSTALL_RPATH of its own gets a RUNPATH to limpet's shared library where
# that lies outside the folders the system's linker searches (CMake drops
# the build's RPATH on installing): $ORIGIN-relative where the library lies
# in the same installation prefix (and then the library's absolute folder,
# for an installation with another --prefix), else the library's absolute
# folder. Elsewhere set it yourself, e.g.
#   set_target_properties(app PROPERTIES INSTALL_RPATH /opt/limpet/lib)
#
# The program is bound right after each link, and linked again (and so bound
# again) when a bound file, the manifest or the limpet tool changes; a build
# with nothing changed leaves it alone. A new value of a password variable
# alone does not rebind. Call limpet_bind in the folder that creates the
# target. Stripping a bound program afterwards (`strip`, Debian's dh_strip)
# drops the bound files: bind it again then, with the manifest that the
# target's property LIMPET_BIND_MANIFEST names (its "password_env" entries
# read their variables again).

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

# Adds the group of files FILES to the entries of `target`, with the
# group's LEVEL, NAME_FROM, BASE_DIR and PASSWORD_ENV; identifiers go on
# from the groups before it. Sets `inputs` to the absolute paths of the
# files. The entries wait in target properties until the folder is done
# (_limpet_bind_finish writes them into the manifest).
function(_limpet_add_group target inputs)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "LEVEL;NAME_FROM;BASE_DIR;PASSWORD_ENV;MTIME;MODE" "FILES")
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
  # The group's password: the name of its variable, which the tool reads
  # when it binds; never the password itself.
  set(password "")
  if(DEFINED arg_PASSWORD_ENV)
    _limpet_json_string(json_variable "${arg_PASSWORD_ENV}")
    set(password ", \"password_env\": ${json_variable}")
  endif()
  # The group's time and mode, for the tool to check.
  if(DEFINED arg_MTIME)
    _limpet_json_string(json_mtime "${arg_MTIME}")
    string(APPEND password ", \"modified\": ${json_mtime}")
  endif()
  if(DEFINED arg_MODE)
    _limpet_json_string(json_mode "${arg_MODE}")
    string(APPEND password ", \"mode\": ${json_mode}")
  endif()

  # What the groups before this one took.
  foreach(var entries names paths id)
    get_property(${var} TARGET ${target} PROPERTY _LIMPET_BIND_${var})
  endforeach()
  if("${id}" STREQUAL "")
    set(id 0)
  endif()

  set(group_paths)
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
      if(first STREQUAL path)
        message(FATAL_ERROR "limpet_bind: ${path} is given twice")
      endif()
      set(hint "")
      if(arg_NAME_FROM STREQUAL "basename")
        set(hint "; give NAME_FROM relative (and BASE_DIR) to store the files under their paths")
      endif()
      message(FATAL_ERROR "limpet_bind: ${first} and ${path} would both be stored as \"${name}\"${hint}")
    endif()
    _limpet_require_file("${path}" "${file}")
    list(APPEND names "${name}")
    list(APPEND paths "${path}")
    list(APPEND group_paths "${path}")
    math(EXPR id "${id} + 1")
    _limpet_json_string(json_path "${path}")
    _limpet_json_string(json_name "${name}")
    if(NOT "${entries}" STREQUAL "")
      string(APPEND entries ",")
    endif()
    string(APPEND entries "\n    {\"file\": ${json_path}, \"name\": ${json_name}, "
                          "\"id\": ${id}, \"level\": ${arg_LEVEL}${password}}")
  endforeach()

  foreach(var entries names paths id)
    set_property(TARGET ${target} PROPERTY _LIMPET_BIND_${var} "${${var}}")
  endforeach()
  set(${inputs} ${group_paths} PARENT_SCOPE)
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

# Sets `out` to TRUE when `target` links limpet's shared library, itself or
# through the targets it links (as far as their names show it: libraries
# named by generator expressions other than $<LINK_ONLY:...> are not
# followed).
function(_limpet_links_library target out)
  get_target_property(library limpet::limpet ALIASED_TARGET)
  if(NOT library)
    set(library limpet::limpet)
  endif()
  get_target_property(pending ${target} LINK_LIBRARIES)
  set(seen ${target})
  set(found FALSE)
  list(LENGTH pending count)
  while(count GREATER 0)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET "${item}")
      get_target_property(aliased "${item}" ALIASED_TARGET)
      if(aliased)
        set(item ${aliased})
      endif()
      if(item STREQUAL library)
        set(found TRUE)
        break()
      endif()
      if(NOT item IN_LIST seen)
        list(APPEND seen ${item})
        get_target_property(more ${item} INTERFACE_LINK_LIBRARIES)
        if(more)
          list(APPEND pending ${more})
        endif()
      endif()
    endif()
    list(LENGTH pending count)
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Gives the installed `target` a RUNPATH that finds limpet's shared library
# when the target sets no INSTALL_RPATH of its own (CMake drops the build's
# RPATH on installing) and the library lies outside the folders the linker
# searches by itself: relative to the program ($ORIGIN/...) where the
# library lies in the installation prefix (then, for an installed limpet,
# its folder too), else the library's folder.
function(_limpet_install_runpath target destination)
  if(WIN32 OR APPLE OR CMAKE_SKIP_RPATH OR CMAKE_SKIP_INSTALL_RPATH OR NOT TARGET limpet::limpet)
    return()
  endif()
  get_target_property(own ${target} INSTALL_RPATH)
  get_target_property(use_link_path ${target} INSTALL_RPATH_USE_LINK_PATH)
  if(own OR use_link_path)
    return()
  endif()
  _limpet_links_library(${target} links)
  if(NOT links)
    return()
  endif()

  get_target_property(library limpet::limpet ALIASED_TARGET)
  if(NOT library)
    set(library limpet::limpet)
  endif()
  get_target_property(imported ${library} IMPORTED)
  if(imported)
    get_target_property(configurations ${library} IMPORTED_CONFIGURATIONS)
    set(location "")
    foreach(configuration IN LISTS configurations)
      get_target_property(location ${library} IMPORTED_LOCATION_${configuration})
      if(location)
        break()
      endif()
    endforeach()
    if(NOT location)
      get_target_property(location ${library} IMPORTED_LOCATION)
    endif()
    if(NOT location)
      return()
    endif()
    cmake_path(GET location PARENT_PATH folder)
  else()
    # Built by this project: installed with it, into the same prefix.
    if(NOT DEFINED CMAKE_INSTALL_LIBDIR)
      include(GNUInstallDirs)
    endif()
    cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE
               OUTPUT_VARIABLE folder)
  endif()
  file(REAL_PATH ${folder} real_folder)
  foreach(system IN LISTS CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES CMAKE_C_IMPLICIT_LINK_DIRECTORIES
                          CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES)
    file(REAL_PATH ${system} real_system)
    if(real_system STREQUAL real_folder)
      return()
    endif()
  endforeach()

  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} NORMALIZE
             OUTPUT_VARIABLE program_folder)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX ${folder} NORMALIZE library_within)
  cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX ${program_folder} NORMALIZE program_within)
  if(library_within AND program_within)
    file(RELATIVE_PATH relative ${program_folder} ${folder})
    set(runpath "$ORIGIN/${relative}")
    if(imported)
      # Installed with another --prefix, the program still finds the
      # library where it lies.
      list(APPEND runpath ${folder})
    endif()
  else()
    set(runpath ${folder})
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}")
endfunction()

# Binds the installed copy of `target` in `destination` at the end of the
# installation (called when the folder that called limpet_bind is done, so
# that it follows its install(TARGETS) and the stripping that goes with it).
function(_limpet_bind_installed target destination component manifest password_env reproducible epoch)
  if(IS_ABSOLUTE "${destination}")
    set(folder "\$ENV{DESTDIR}${destination}")
  else()
    set(folder "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}")
  endif()
  set(password "")
  if(NOT "${password_env}" STREQUAL "")
    set(password " --password-env ${password_env}")
  endif()
  foreach(option IN LISTS reproducible)
    string(APPEND password " \"${option}\"")
  endforeach()
  set(epoch_code "")
  if(NOT "${epoch}" STREQUAL "")
    set(epoch_code "set(ENV{SOURCE_DATE_EPOCH} \"${epoch}\")")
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
    ${epoch_code}
    execute_process(COMMAND \"$<TARGET_FILE:limpet::tool>\" bind \"\${_limpet_program}\" --manifest \"${manifest}\"${password} -q
                    RESULT_VARIABLE _limpet_result)
    if(NOT _limpet_result EQUAL 0)
      message(FATAL_ERROR \"limpet_bind: binding files to the installed ${target} failed\")
    endif()" ${component_option})
endfunction()

# Finishes the binding of `target` when the folder that creates it is done
# (every limpet_bind of the target has run): writes the manifest of its
# groups, touching the file only when its content changes (a new date
# would link the program again), and binds the installed program.
function(_limpet_bind_finish target)
  get_target_property(manifest ${target} LIMPET_BIND_MANIFEST)
  get_property(kind TARGET ${target} PROPERTY _LIMPET_BIND_kind)
  if("${kind}" STREQUAL "FILES")
    get_property(entries TARGET ${target} PROPERTY _LIMPET_BIND_entries)
    file(WRITE ${manifest}.new "{\"entries\": [${entries}\n]}\n")
    file(COPY_FILE ${manifest}.new ${manifest} ONLY_IF_DIFFERENT)
    file(REMOVE ${manifest}.new)
  endif()
  get_property(destination TARGET ${target} PROPERTY _LIMPET_BIND_INSTALL_DESTINATION)
  if(NOT "${destination}" STREQUAL "")
    get_property(component TARGET ${target} PROPERTY _LIMPET_BIND_INSTALL_COMPONENT)
    get_property(password_env TARGET ${target} PROPERTY _LIMPET_BIND_password_env)
    get_property(reproducible TARGET ${target} PROPERTY _LIMPET_BIND_reproducible)
    get_property(epoch TARGET ${target} PROPERTY _LIMPET_BIND_epoch)
    _limpet_install_runpath(${target} "${destination}")
    _limpet_bind_installed(${target} "${destination}" "${component}" ${manifest} "${password_env}" "${reproducible}"
                           "${epoch}")
  endif()
endfunction()

function(limpet_bind)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "TARGET;MANIFEST;LEVEL;NAME_FROM;BASE_DIR;PASSWORD_ENV;MTIME;MODE;INSTALL_DESTINATION;INSTALL_COMPONENT" "FILES")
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
  # The binding runs after the link and its groups are gathered until the
  # folder is done: both belong to the target's own folder.
  get_target_property(target_folder ${arg_TARGET} SOURCE_DIR)
  if(NOT target_folder STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    message(FATAL_ERROR "limpet_bind: call it in the folder that creates ${arg_TARGET} (${target_folder})")
  endif()
  if(NOT TARGET limpet::tool)
    message(FATAL_ERROR "limpet_bind needs the limpet tool (target limpet::tool), which was not built or installed")
  endif()

  get_property(kind TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_kind)
  get_target_property(bound ${arg_TARGET} LIMPET_BIND_MANIFEST)
  if(DEFINED arg_MANIFEST)
    if(DEFINED arg_FILES OR DEFINED arg_LEVEL OR DEFINED arg_NAME_FROM OR DEFINED arg_BASE_DIR)
      message(FATAL_ERROR "limpet_bind: MANIFEST sets every entry; FILES, LEVEL, NAME_FROM and BASE_DIR do not go with it")
    endif()
    if(bound)
      message(FATAL_ERROR "limpet_bind: ${arg_TARGET} is bound already (${bound}); MANIFEST sets every entry "
                          "and goes with no other call for the target")
    endif()
    set(kind MANIFEST)
    cmake_path(ABSOLUTE_PATH arg_MANIFEST NORMALIZE OUTPUT_VARIABLE manifest)
    _limpet_read_manifest(${manifest} inputs)
    # The tool takes the password for the entries that give none.
    set_property(TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_password_env "${arg_PASSWORD_ENV}")
    # The tool takes the time and mode for the entries that set none.
    set(reproducible)
    if(DEFINED arg_MTIME)
      list(APPEND reproducible "--mtime=${arg_MTIME}")
    endif()
    if(DEFINED arg_MODE)
      list(APPEND reproducible "--mode=${arg_MODE}")
    endif()
    set_property(TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_reproducible "${reproducible}")
  elseif(DEFINED arg_FILES)
    if("${kind}" STREQUAL "MANIFEST")
      message(FATAL_ERROR "limpet_bind: ${arg_TARGET} is bound with MANIFEST ${bound}, which sets every entry; "
                          "give these files there")
    endif()
    set(kind FILES)
    set(manifest ${CMAKE_CURRENT_BINARY_DIR}/limpet_bind/${arg_TARGET}.json)
    set(options FILES ${arg_FILES})
    foreach(option LEVEL NAME_FROM BASE_DIR PASSWORD_ENV MTIME MODE)
      if(DEFINED arg_${option})
        list(APPEND options ${option} ${arg_${option}})
      endif()
    endforeach()
    _limpet_add_group(${arg_TARGET} inputs ${options})
  else()
    message(FATAL_ERROR "limpet_bind: give FILES or MANIFEST")
  endif()

  # One installed program, bound once: every call that names its folder
  # names the same.
  if(DEFINED arg_INSTALL_COMPONENT AND NOT DEFINED arg_INSTALL_DESTINATION)
    message(FATAL_ERROR "limpet_bind: INSTALL_COMPONENT goes with INSTALL_DESTINATION")
  endif()
  foreach(setting INSTALL_DESTINATION INSTALL_COMPONENT)
    if(DEFINED arg_${setting})
      get_property(given TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_${setting} SET)
      get_property(before TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_${setting})
      if(given AND NOT "${before}" STREQUAL "${arg_${setting}}")
        message(FATAL_ERROR "limpet_bind: ${setting} ${arg_${setting}} differs from ${before}, "
                            "given before for ${arg_TARGET}")
      endif()
      set_property(TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_${setting} "${arg_${setting}}")
    endif()
  endforeach()

  # A change of any input relinks the program, and every link binds.
  set_property(TARGET ${arg_TARGET} APPEND PROPERTY LINK_DEPENDS ${inputs})
  if(bound)
    return()
  endif()
  set_property(TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_kind ${kind})
  set_property(TARGET ${arg_TARGET} PROPERTY LIMPET_BIND_MANIFEST ${manifest})
  set_property(TARGET ${arg_TARGET} APPEND PROPERTY LINK_DEPENDS ${manifest} $<TARGET_FILE:limpet::tool>)
  set(password)
  if(kind STREQUAL "MANIFEST" AND DEFINED arg_PASSWORD_ENV)
    set(password --password-env ${arg_PASSWORD_ENV})
  endif()
  if(kind STREQUAL "MANIFEST")
    get_property(reproducible TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_reproducible)
    list(APPEND password ${reproducible})
  endif()
  # SOURCE_DATE_EPOCH of the configuration goes with the command; without
  # it, the build's environment has the say.
  set(epoch)
  if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(epoch ${CMAKE_COMMAND} -E env "SOURCE_DATE_EPOCH=$ENV{SOURCE_DATE_EPOCH}")
    set_property(TARGET ${arg_TARGET} PROPERTY _LIMPET_BIND_epoch "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  add_custom_command(TARGET ${arg_TARGET} POST_BUILD
    COMMAND ${epoch} $<TARGET_FILE:limpet::tool> bind $<TARGET_FILE:${arg_TARGET}> --manifest ${manifest} ${password}
    COMMENT "Binding files to ${arg_TARGET}"
    VERBATIM)
  get_target_property(tool limpet::tool ALIASED_TARGET)
  if(tool)
    # Built here: build the tool before the program.
    add_dependencies(${arg_TARGET} ${tool})
  endif()
  # The values are taken now (a deferred call would read the variables
  # when it runs, in the folder's scope).
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _limpet_bind_finish [==[${arg_TARGET}]==])")
endfunction()
