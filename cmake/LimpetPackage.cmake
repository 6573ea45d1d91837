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

install(EXPORT limpetTargets NAMESPACE limpet:: DESTINATION ${LIMPET_INSTALL_CMAKEDIR})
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
  DESTINATION ${LIMPET_INSTALL_CMAKEDIR})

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
install(FILES ${PROJECT_BINARY_DIR}/limpet.pc DESTINATION ${pc_dir})

# cpack -G DEB: one package with the library, the headers, the CMake and
# pkg-config files, the tool and its manual page. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch library folder.
set(CPACK_PACKAGE_NAME limpet)
set(CPACK_PACKAGE_VENDOR "Limpet developers")
set(CPACK_PACKAGE_CONTACT "Limpet developers <limpet@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "binds files to the end of an executable and reads them back")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Limpet is a C++ library that binds files (with a stored name, an identifier, a zlib level\n"
  "and an optional password) to the end of an executable and restores them at run time.\n"
  "This package holds the shared library, its headers, the CMake and pkg-config files,\n"
  "and the limpet command-line tool.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The run-time libraries come from dpkg-shlibdeps; zlib's headers would only
# be needed if a public header included them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(LIMPET_FIND_DEPENDENCIES)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "zlib1g-dev")
endif()
# The shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
