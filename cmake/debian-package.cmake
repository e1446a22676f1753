# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages. One CPack run (`cpack -G DEB` in the build directory)
# makes one package per install component:
#
#   quvar-dfu-cli   component cli: the command-line program, its man page and
#                   bash completion, the udev rule (with the maintainer scripts
#                   that reload it), the message catalogues both programs read
#                   and the AppStream description of the command line.
#                   Needs no GTK: its Depends come from the command line's
#                   libraries alone.
#   quvar-dfu-tool  component gui: the window, its man page, launcher, icon and
#                   AppStream description. Depends on quvar-dfu-cli of the same
#                   version, which brings it the udev rule and the catalogues.
#
# Each package carries usr/share/doc/<package>/copyright (machine-readable,
# packaging/debian/copyright) and changelog.gz (packaging/debian/changelog,
# Debian's format). Their Depends are computed by dpkg-shlibdeps.
#
# The Maintainer field: release builds name the real maintainer with
# -DCPACK_PACKAGE_CONTACT="Name <address>".
set(CPACK_PACKAGE_CONTACT "QUVAR <dfu-tool@quvar.invalid>" CACHE STRING
    "Maintainer of the Debian packages, as \"Name <address>\"")

set(QUVAR_GUI_PACKAGE "quvar-dfu-tool")
set(QUVAR_CLI_PACKAGE "quvar-dfu-cli")

# The changelog's newest entry is the version being built.
file(STRINGS "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" changelog_head LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/packaging/debian/changelog")
if(NOT changelog_head MATCHES "^${QUVAR_GUI_PACKAGE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: its newest entry must be "
                      "\"${QUVAR_GUI_PACKAGE} (${PROJECT_VERSION}) ...\", not \"${changelog_head}\"")
endif()

set(changelog_gz "${PROJECT_BINARY_DIR}/debian/changelog.gz")
quvar_compress(SOURCE "${CMAKE_SOURCE_DIR}/packaging/debian/changelog" OUTPUT "${changelog_gz}")
foreach(component IN ITEMS gui cli)
  string(TOUPPER "${component}" upper)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/debian/copyright" "${changelog_gz}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${QUVAR_${upper}_PACKAGE}"
          COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "${QUVAR_GUI_PACKAGE}")
set(CPACK_PACKAGE_VENDOR "QUVAR")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli gui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE "${QUVAR_GUI_PACKAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross-build's packages are for the architecture it builds for (its
# toolchain file names it); dpkg-shlibdeps then reads that architecture's
# libraries.
if(QUVAR_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${QUVAR_DEB_ARCH}")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# No Homepage field: the project has no public page.

set(CPACK_DEBIAN_CLI_PACKAGE_NAME "${QUVAR_CLI_PACKAGE}")
set(CPACK_DEBIAN_CLI_DESCRIPTION
    "firmware upgrades for QUVAR USB audio devices, command line
quvar-dfu lists the QUVAR USB audio devices built on an XMOS processor
(USB vendor 0x7E51, products 0x0085 to 0x0088) and upgrades their firmware
over USB DFU, without a desktop: over SSH, on an audio streamer or from a
script. It checks that an image is meant for the device's model before it
sends it, and reports in plain text or JSON.
.
The package's udev rule lets the user at the seat and the members of the
group plugdev open these devices without root.")
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA
    "${CMAKE_SOURCE_DIR}/packaging/debian/postinst"
    "${CMAKE_SOURCE_DIR}/packaging/debian/postrm")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME "${QUVAR_GUI_PACKAGE}")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "firmware upgrades for QUVAR USB audio devices, desktop program
QUVAR DFU-Tool upgrades the firmware of QUVAR USB audio devices built on an
XMOS processor (USB vendor 0x7E51, products 0x0085 to 0x0088) over USB DFU.
Its window shows the connected device with its firmware version; choose a
firmware image and press Start: the tool checks that the image is meant for
that model, switches the device into DFU mode, sends the image and restarts
the device.
.
The command line of the same tool is in the package quvar-dfu-cli.")
set(CPACK_COMPONENT_GUI_DEPENDS cli)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

include(CPack)
