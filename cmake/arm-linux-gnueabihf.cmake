# SPDX-License-Identifier: GPL-3.0-or-later
# 32-bit ARM with hardware floating point (Debian armhf: ARMv7, Raspberry Pi 2
# and later with a 32-bit system; not the ARMv6 Pi 1 and Pi Zero).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUVAR_CROSS_TRIPLET arm-linux-gnueabihf)
set(QUVAR_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
