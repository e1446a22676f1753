# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts under the prefix besides the programs (installed
# from src/), the catalogues (cmake/translations.cmake) and the packages'
# documentation (cmake/debian-package.cmake), and in which install component,
# that is, which Debian package:
#   cli  lib/udev/rules.d/70-quvar-dfu.rules             users may open the devices
#   cli  share/metainfo/com.quvar.DfuTool.Cli.metainfo.xml
#   gui  share/applications/com.quvar.DfuTool.desktop
#   gui  share/metainfo/com.quvar.DfuTool.metainfo.xml
#   gui  share/icons/hicolor/scalable/apps/com.quvar.DfuTool.svg
#   gui  share/man/man1/quvar-dfu-tool.1.gz
set(QUVAR_APP_ID "com.quvar.DfuTool")
# udev reads rules from <prefix>/lib/udev/rules.d for /usr and /usr/local alike;
# it is not the architecture's library directory.
set(QUVAR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed, relative to the prefix")

# The rule serves both programs, so it goes with the command line, which
# needs no desktop; the window's package depends on that one.
install(FILES "${CMAKE_SOURCE_DIR}/udev-rules/70-quvar-dfu.rules"
        DESTINATION "${QUVAR_UDEV_RULES_DIR}" COMPONENT cli)
# Announces the supported hardware (modaliases) for the package with the rule.
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.Cli.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT cli)

install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT gui)
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT gui)
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT gui)
quvar_install_man_page(SOURCE "${CMAKE_SOURCE_DIR}/man/quvar-dfu-tool.1" COMPONENT gui)
