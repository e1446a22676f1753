# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts under the prefix besides the program (installed
# from src/), and the Debian package CPack builds from it:
#   bin/quvar-dfu-tool
#   lib/udev/rules.d/70-quvar-dfu.rules              seated users may open the devices
#   share/applications/com.quvar.DfuTool.desktop
#   share/metainfo/com.quvar.DfuTool.metainfo.xml
#   share/icons/hicolor/scalable/apps/com.quvar.DfuTool.svg
#   share/locale/<lang>/LC_MESSAGES/QUVAR DFU-Tool.mo  (cmake/translations.cmake)
set(QUVAR_APP_ID "com.quvar.DfuTool")
# udev reads rules from <prefix>/lib/udev/rules.d for /usr and /usr/local alike;
# it is not the architecture's library directory.
set(QUVAR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed, relative to the prefix")

install(FILES "${CMAKE_SOURCE_DIR}/udev-rules/70-quvar-dfu.rules"
        DESTINATION "${QUVAR_UDEV_RULES_DIR}")
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The Debian package. Its dependencies come from the program's shared libraries
# (dpkg-shlibdeps); its maintainer scripts reload the udev rules.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "quvar-dfu-tool")
set(CPACK_PACKAGE_VENDOR "QUVAR")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware upgrade tool for QUVAR USB audio devices")
# Release builds name the real maintainer: -DCPACK_PACKAGE_CONTACT="Name <address>".
set(CPACK_PACKAGE_CONTACT "QUVAR <dfu-tool@quvar.invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGE_DESCRIPTION
    "Upgrades the firmware of QUVAR USB audio devices built on an XMOS processor
(USB vendor 0x7E51, products 0x0085 to 0x0088) over USB DFU. A udev rule gives
the user at the seat access to these devices.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
