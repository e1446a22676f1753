# SPDX-License-Identifier: GPL-3.0-or-later
# Compressed documentation: man pages and the package's documentation files
# are installed gzip-compressed at the highest level and without a time stamp,
# so that the same source always gives the same bytes.
#
#   quvar_compress(SOURCE OUTPUT [DEPENDS target-or-file...])
#       makes OUTPUT (ending in .gz) from SOURCE at build time
#   quvar_install_man_page(SOURCE COMPONENT [DEPENDS target-or-file...])
#       installs SOURCE (name.section, also a generated file) as
#       share/man/man<section>/name.section.gz into COMPONENT
find_program(QUVAR_GZIP gzip REQUIRED)

function(quvar_compress)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SOURCE;OUTPUT" "DEPENDS")
  string(REGEX REPLACE "\\.gz$" "" uncompressed "${arg_OUTPUT}")
  get_filename_component(dir "${arg_OUTPUT}" DIRECTORY)
  get_filename_component(name "${arg_OUTPUT}" NAME)
  add_custom_command(
    OUTPUT "${arg_OUTPUT}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E copy "${arg_SOURCE}" "${uncompressed}"
    COMMAND "${QUVAR_GZIP}" -9nf "${uncompressed}"
    DEPENDS "${arg_SOURCE}" ${arg_DEPENDS}
    COMMENT "Compressing ${name}"
    VERBATIM)
  file(RELATIVE_PATH target "${PROJECT_BINARY_DIR}" "${arg_OUTPUT}")
  string(MAKE_C_IDENTIFIER "compress-${target}" target)
  add_custom_target(${target} ALL DEPENDS "${arg_OUTPUT}")
endfunction()

function(quvar_install_man_page)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SOURCE;COMPONENT" "DEPENDS")
  get_filename_component(name "${arg_SOURCE}" NAME)
  if(NOT name MATCHES "\\.([1-9])$")
    message(FATAL_ERROR "${arg_SOURCE}: a man page's name ends in its section")
  endif()
  set(section "${CMAKE_MATCH_1}")
  set(compressed "${PROJECT_BINARY_DIR}/man/man${section}/${name}.gz")
  quvar_compress(SOURCE "${arg_SOURCE}" OUTPUT "${compressed}" DEPENDS ${arg_DEPENDS})
  install(FILES "${compressed}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man${section}"
          COMPONENT ${arg_COMPONENT})
endfunction()
