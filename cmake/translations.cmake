# SPDX-License-Identifier: GPL-3.0-or-later
# Message catalogues: the template po/quvar-dfu-tool.pot, one <lang>.po per
# language listed in po/LINGUAS.
#
# The build compiles each catalogue to <build>/<lang>/LC_MESSAGES/<domain>.mo:
# the tests and scripts/run.sh point the program there with the environment
# variable QUVAR_DFU_CATALOGUE_DIR. The install puts them in share/locale,
# below the program's prefix, where it looks on its own.
#
#   cmake --build build --target update-pot   re-extracts the template from src/
#   cmake --build build --target update-po    merges the template into every <lang>.po
find_program(QUVAR_XGETTEXT xgettext REQUIRED)
find_program(QUVAR_MSGFMT msgfmt REQUIRED)
find_program(QUVAR_MSGMERGE msgmerge REQUIRED)
find_program(QUVAR_MSGCMP msgcmp REQUIRED)

# The catalogue domain is the application's display name.
set(QUVAR_CATALOGUE_DOMAIN "QUVAR DFU-Tool")
set(QUVAR_PO_DIR "${CMAKE_SOURCE_DIR}/po")
set(QUVAR_POT "${QUVAR_PO_DIR}/quvar-dfu-tool.pot")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUVAR_PO_DIR}/LINGUAS")
file(STRINGS "${QUVAR_PO_DIR}/LINGUAS" QUVAR_LANGUAGES REGEX "^[^#]")
string(REPLACE " " ";" QUVAR_LANGUAGES "${QUVAR_LANGUAGES}")

set(mo_files)
foreach(lang IN LISTS QUVAR_LANGUAGES)
  set(po "${QUVAR_PO_DIR}/${lang}.po")
  set(mo_dir "${CMAKE_BINARY_DIR}/${lang}/LC_MESSAGES")
  set(mo "${mo_dir}/${QUVAR_CATALOGUE_DOMAIN}.mo")
  add_custom_command(
    OUTPUT "${mo}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${mo_dir}"
    COMMAND "${QUVAR_MSGFMT}" --check "--output-file=${mo}" "${po}"
    DEPENDS "${po}"
    COMMENT "Compiling the ${lang} message catalogue"
    VERBATIM)
  list(APPEND mo_files "${mo}")
  # Both programs read them; the window's package depends on the command line's.
  install(FILES "${mo}" DESTINATION "${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES" COMPONENT cli)
endforeach()
add_custom_target(translations ALL DEPENDS ${mo_files})

add_custom_target(update-pot
  COMMAND ${CMAKE_COMMAND} "-DXGETTEXT=${QUVAR_XGETTEXT}" "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}"
          "-DOUTPUT=${QUVAR_POT}" "-DVERSION=${PROJECT_VERSION}"
          -P "${CMAKE_SOURCE_DIR}/cmake/extract-messages.cmake"
  COMMENT "Extracting the message template po/quvar-dfu-tool.pot"
  VERBATIM)

set(merge_commands)
foreach(lang IN LISTS QUVAR_LANGUAGES)
  list(APPEND merge_commands
    COMMAND "${QUVAR_MSGMERGE}" --quiet --update --backup=none "${QUVAR_PO_DIR}/${lang}.po" "${QUVAR_POT}")
endforeach()
add_custom_target(update-po ${merge_commands}
  COMMENT "Merging the template into the language catalogues"
  VERBATIM)
add_dependencies(update-po update-pot)
