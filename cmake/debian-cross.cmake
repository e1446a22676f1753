# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for another Linux architecture with Debian's cross compilers and
# the :<arch> development packages of its multiarch libraries. Included by the
# architecture's own toolchain file (cmake/aarch64-linux-gnu.cmake,
# cmake/arm-linux-gnueabihf.cmake), which sets
#   QUVAR_CROSS_TRIPLET   the GNU triplet: compiler prefix and multiarch folder
#   QUVAR_DEB_ARCH        Debian's name of the architecture (the packages' Architecture)
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         [-DQUVAR_CROSS_PREFIX=<folder with the architecture's umockdev development files>]
#
# scripts/build-arm.sh installs what this needs and calls it. The programs built
# here run on the build machine through qemu-user (binfmt), which is how CTest
# runs the tests. Their lists are read when CTest starts, not during the build,
# so that a build beside other work (scripts/test.sh) is not held to the
# lists' time limit under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

set(CMAKE_C_COMPILER ${QUVAR_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUVAR_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUVAR_CROSS_TRIPLET})
# pkgconf's wrapper for the architecture looks in its multiarch folders only;
# wx-config is the architecture's own.
set(PKG_CONFIG_EXECUTABLE ${QUVAR_CROSS_TRIPLET}-pkg-config CACHE FILEPATH "")
set(wxWidgets_CONFIG_EXECUTABLE /usr/lib/${QUVAR_CROSS_TRIPLET}/wx/config/gtk3-unicode-3.2 CACHE FILEPATH "")

# umockdev's development package and the package with its preload library are
# not co-installable with the build machine's: scripts/build-arm.sh unpacks the
# architecture's ones into a folder of their own, which pkg-config searches
# first and where the emulated device's programs find the library.
set(QUVAR_CROSS_PREFIX "" CACHE PATH "Folder with the architecture's umockdev files")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUVAR_CROSS_PREFIX)
if(QUVAR_CROSS_PREFIX)
  set(ENV{PKG_CONFIG_PATH} "${QUVAR_CROSS_PREFIX}/usr/lib/${QUVAR_CROSS_TRIPLET}/pkgconfig")
  set(QUVAR_UMOCKDEV_PRELOAD_DIR "${QUVAR_CROSS_PREFIX}/usr/lib/${QUVAR_CROSS_TRIPLET}")
endif()
