# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the posix
# thread model: it has std::thread and std::mutex).
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DQUVAR_WINDOWS_PREFIX=<folder holding the Windows builds of wxWidgets and libusb>
#
# scripts/build-windows.sh builds that folder and calls this. The executables are
# linked statically (libstdc++, libgcc, winpthread, wxWidgets, libusb): they need
# only Windows' own DLLs. Programs built here run on the build machine through
# Wine (tests/windows/wine-run.sh), which is how CTest runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUVAR_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUVAR_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUVAR_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUVAR_MINGW_HOST}-windres)

set(QUVAR_WINDOWS_PREFIX "" CACHE PATH "Folder holding the Windows builds of wxWidgets and libusb")
if(NOT QUVAR_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set QUVAR_WINDOWS_PREFIX (scripts/build-windows.sh does)")
endif()
# try_compile projects see the toolchain file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUVAR_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH "${QUVAR_WINDOWS_PREFIX}" /usr/${QUVAR_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config finds only the Windows libusb; wx-config is the Windows build's.
set(ENV{PKG_CONFIG_LIBDIR} "${QUVAR_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(wxWidgets_CONFIG_EXECUTABLE "${QUVAR_WINDOWS_PREFIX}/bin/wx-config" CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

get_filename_component(QUVAR_TOOLCHAIN_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QUVAR_TOOLCHAIN_SOURCE_DIR}/tests/windows/wine-run.sh")
