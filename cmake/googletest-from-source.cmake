# SPDX-License-Identifier: GPL-3.0-or-later
# GoogleTest for a cross build, compiled from the sources Debian's googletest
# package installs (there is no Windows build of it to find).
set(QUVAR_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest's sources")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory("${QUVAR_GOOGLETEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
# Its own code is not held to this project's warning flags.
target_compile_options(gtest PRIVATE -w)
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
endif()
include(GoogleTest)
