# What `cmake --install` adds beside the library, the headers and the tool:
# the CMake package limpet (limpetConfig.cmake, its version file, the
# imported targets, limpet_bind()), the pkg-config file limpet.pc, and the
# settings of `cpack -G DEB`.
include(CMakePackageConfigHelpers)

# A dependency that the library's users need too would be looked up by the
# package; zlib is the library's own (no public header includes it, and only
# the shared library is installed, which links it), so programs are asked
# for nothing: not even pkg-config's private requirements, which it looks up
# for --cflags too and which would need zlib's development files.
get_target_property(limpet_interface_libs limpet INTERFACE_LINK_LIBRARIES)
if("ZLIB::ZLIB" IN_LIST limpet_interface_libs)
  set(LIMPET_FIND_DEPENDENCIES "find_dependency(ZLIB)")
  set(LIMPET_PC_REQUIRES "Requires: zlib")
else()
  set(LIMPET_FIND_DEPENDENCIES "")
  set(LIMPET_PC_REQUIRES "")
endif()

install(EXPORT limpetTargets NAMESPACE limpet:: DESTINATION ${LIMPET_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(cmake/limpetConfig.cmake.in ${PROJECT_BINARY_DIR}/limpetConfig.cmake
  INSTALL_DESTINATION ${LIMPET_INSTALL_CMAKEDIR})
# Before 1.0 a new minor version may change the interface.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(limpet_compatibility SameMinorVersion)
else()
  set(limpet_compatibility SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/limpetConfigVersion.cmake
  COMPATIBILITY ${limpet_compatibility})
install(FILES
  ${PROJECT_BINARY_DIR}/limpetConfig.cmake
  ${PROJECT_BINARY_DIR}/limpetConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/LimpetBind.cmake
  DESTINATION ${LIMPET_INSTALL_CMAKEDIR} COMPONENT development)

# limpet.pc finds the prefix from its own place, so that the installed tree
# can be moved (and packaged) whole.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH LIMPET_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" LIMPET_PC_TO_PREFIX "${LIMPET_PC_TO_PREFIX}")
foreach(kind LIBDIR INCLUDEDIR)
  set(dir ${CMAKE_INSTALL_${kind}})
  if(IS_ABSOLUTE ${dir})
    set(LIMPET_PC_${kind} ${dir})
  else()
    set(LIMPET_PC_${kind} "\${prefix}/${dir}")
  endif()
endforeach()
configure_file(cmake/limpet.pc.in ${PROJECT_BINARY_DIR}/limpet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/limpet.pc DESTINATION ${pc_dir} COMPONENT development)

# The API's description and the copyright: in share/doc/limpet/ for
# `cmake --install`; in each Debian package's own share/doc/<package>/ (as
# Debian requires), where only the packages install them.
set(limpet_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/docs/API.md ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
  DESTINATION ${limpet_docdir}/limpet COMPONENT documentation)
set(LIMPET_DEB_LIBRARY liblimpet${PROJECT_VERSION_MAJOR})
set(LIMPET_DEB_DEVELOPMENT liblimpet-dev)
set(LIMPET_DEB_TOOL limpet)
# The Debian changelog of the packages (native ones: the version has no
# Debian revision), compressed as Debian keeps it; cmake/debian/changelog
# gets an entry for each version.
find_program(LIMPET_GZIP gzip)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${PROJECT_BINARY_DIR}/debian/changelog COPYONLY)
if(LIMPET_GZIP)
  execute_process(COMMAND ${LIMPET_GZIP} -9nf ${PROJECT_BINARY_DIR}/debian/changelog)
endif()
foreach(component library development tool)
  string(TOUPPER ${component} upper)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${limpet_docdir}/${LIMPET_DEB_${upper}} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/API.md
  DESTINATION ${limpet_docdir}/${LIMPET_DEB_DEVELOPMENT} COMPONENT development EXCLUDE_FROM_ALL)

# cpack -G DEB: three packages, as Debian splits a library: liblimpet0 (the
# shared library), liblimpet-dev (headers, liblimpet.so, the CMake and
# pkg-config files, docs/API.md) and limpet (the tool and its manual page).
# Configure with -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch library
# folder.
set(CPACK_PACKAGE_NAME limpet)
set(CPACK_PACKAGE_VENDOR "Limpet developers")
set(CPACK_PACKAGE_CONTACT "Limpet developers <limpet@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE limpet)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tool)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_TOOL_DEPENDS library)
# Descriptions: a synopsis, then paragraphs (CPack indents the lines and
# marks empty ones).
set(limpet_about
  "Limpet binds ordinary files (with a stored name, an identifier, a zlib\n"
  "level and an optional password) to the end of an executable, and a\n"
  "program linked with the library restores them at run time.\n\n")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${LIMPET_DEB_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(CONCAT CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "C++ library that binds files to executables\n" ${limpet_about}
  "This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${LIMPET_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "C++ library that binds files to executables - development files\n" ${limpet_about}
  "This package holds the headers, the CMake package (with limpet_bind) and\n"
  "the pkg-config file, and the description of the API.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS ${LIMPET_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${LIMPET_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
  "bind files to the end of an executable and read them back\n" ${limpet_about}
  "This package holds the limpet command, which binds, lists, extracts and\n"
  "verifies such files without writing a program.")
# The run-time libraries come from dpkg-shlibdeps; zlib's headers would only
# be needed if a public header included them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(LIMPET_FIND_DEPENDENCIES)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zlib1g-dev")
endif()
# The shlibs file; the library's package activates ldconfig by a trigger,
# as Debian's packages do.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Binaries stripped, as Debian ships them (the programs that carry bound files
# are other projects'; see limpet_bind's INSTALL_DESTINATION).
set(CPACK_STRIP_FILES ON)
configure_file(cmake/LimpetCPack.cmake.in ${PROJECT_BINARY_DIR}/LimpetCPack.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/LimpetCPack.cmake)
include(CPack)
