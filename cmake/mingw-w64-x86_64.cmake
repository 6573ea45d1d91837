# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64,
# libz-mingw-w64-dev). The test programs run under wine through cmake/wine-run:
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LIMPET_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex need it with GCC 12.
set(CMAKE_C_COMPILER ${LIMPET_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LIMPET_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${LIMPET_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LIMPET_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The programs find the runtime DLLs (libstdc++, libgcc, winpthread, zlib)
# through WINEPATH, which wine-run sets.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
