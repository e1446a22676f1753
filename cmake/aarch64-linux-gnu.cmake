# SPDX-License-Identifier: GPL-3.0-or-later
# 64-bit ARM (Debian arm64: Raspberry Pi 3 and later with a 64-bit system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QUVAR_CROSS_TRIPLET aarch64-linux-gnu)
set(QUVAR_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
