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
# udev reads rules from <prefix>/lib/udev/rules.d for /usr and /usr/local alike;
# it is not the architecture's library directory.
set(QUVAR_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
    "Where the udev rule is installed, relative to the prefix")

# The rule serves both programs, so it goes with the command line, which
# needs no desktop; the window's package depends on that one.
install(FILES "${CMAKE_SOURCE_DIR}/udev-rules/70-quvar-dfu.rules"
        DESTINATION "${QUVAR_UDEV_RULES_DIR}" COMPONENT cli)

# The launcher and the AppStream descriptions carry the translations of every
# language in po/LINGUAS: gettext merges them into the templates in desktop/
# (the template po/quvar-dfu-tool.pot holds their texts too).
set(po_files)
foreach(lang IN LISTS QUVAR_LANGUAGES)
  list(APPEND po_files "${QUVAR_PO_DIR}/${lang}.po")
endforeach()
set(translated_desktop_files)
# quvar_translate_desktop_file(<file in the build tree> desktop|xml)
#   fills desktop/<file>.in with the translations
function(quvar_translate_desktop_file name mode)
  set(template "${CMAKE_SOURCE_DIR}/desktop/${name}.in")
  add_custom_command(
    OUTPUT "${CMAKE_BINARY_DIR}/${name}"
    COMMAND "${QUVAR_MSGFMT}" --${mode} "--template=${template}" -d "${QUVAR_PO_DIR}"
            -o "${CMAKE_BINARY_DIR}/${name}"
    DEPENDS "${template}" "${QUVAR_PO_DIR}/LINGUAS" ${po_files}
    COMMENT "Translating ${name}"
    VERBATIM)
  set(translated_desktop_files ${translated_desktop_files} "${CMAKE_BINARY_DIR}/${name}" PARENT_SCOPE)
endfunction()
quvar_translate_desktop_file(${QUVAR_APP_ID}.desktop desktop)
quvar_translate_desktop_file(${QUVAR_APP_ID}.metainfo.xml xml)
quvar_translate_desktop_file(${QUVAR_APP_ID}.Cli.metainfo.xml xml)
add_custom_target(desktop-files ALL DEPENDS ${translated_desktop_files})

# Announces the supported hardware (modaliases) for the package with the rule.
install(FILES "${CMAKE_BINARY_DIR}/${QUVAR_APP_ID}.Cli.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT cli)

install(FILES "${CMAKE_BINARY_DIR}/${QUVAR_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT gui)
install(FILES "${CMAKE_BINARY_DIR}/${QUVAR_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT gui)
install(FILES "${CMAKE_SOURCE_DIR}/desktop/${QUVAR_APP_ID}.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT gui)
quvar_install_man_page(SOURCE "${CMAKE_SOURCE_DIR}/man/quvar-dfu-tool.1" COMPONENT gui)
