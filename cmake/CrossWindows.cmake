# Settings of the Windows build (cross-compiled with mingw-w64 on Debian).
#
# Programs and DLLs share one folder, where they find each other; wine-run
# adds it to WINEPATH for the programs that the tests start.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  # <build>/wine-run: the emulator with the build's bin/ on WINEPATH, for
  # ctest, test discovery and running the programs by hand.
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wine-run CONTENT
"#!/bin/sh
LIMPET_WINEPATH=\"${CMAKE_BINARY_DIR}/bin\${LIMPET_WINEPATH:+;\$LIMPET_WINEPATH}\" exec \"${CMAKE_CROSSCOMPILING_EMULATOR}\" \"\$@\"
" @ONLY)
  file(CHMOD ${CMAKE_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

# Windows 7 and later: the wide-character file functions used by the
# platform layer.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)

# Header-only dependencies come from the host's packages, but their CMake
# packages would put the host's /usr/include on the include path: only their
# own folders are exposed here.
if(CMAKE_CROSSCOMPILING)
  set(limpet_host_headers ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${limpet_host_headers})
  foreach(folder CLI nlohmann)
    if(EXISTS /usr/include/${folder} AND NOT EXISTS ${limpet_host_headers}/${folder})
      file(CREATE_LINK /usr/include/${folder} ${limpet_host_headers}/${folder} SYMBOLIC)
    endif()
  endforeach()
  add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
  target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${limpet_host_headers})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${limpet_host_headers})
  set(CLI11_FOUND TRUE)
  set(nlohmann_json_FOUND TRUE)
endif()
