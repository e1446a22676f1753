# SPDX-License-Identifier: GPL-3.0-or-later
# Extracts the translatable texts of the program, its launcher and its AppStream
# description into a template catalogue.
#   cmake -DXGETTEXT=/usr/bin/xgettext -DSOURCE_DIR=<repo> -DOUTPUT=<file.pot>
#         [-DVERSION=<x.y.z>] -P extract-messages.cmake
# The sources are listed when it runs, so a new file anywhere below src/ is picked up
# without reconfiguring. The keywords are the toolkit's translation macros.
# The launcher (Name, GenericName, Comment, Keywords) and the AppStream
# description (name, summary, description; the rules come with appstream) are
# extracted from their templates in desktop/, which the build fills with the
# translations (cmake/desktop-integration.cmake).
foreach(var XGETTEXT SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "extract-messages.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT DEFINED VERSION)
  set(VERSION "")
endif()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.h")
list(SORT sources)

# Both runs write into the same template; the second adds to the first.
set(common_options
    --from-code=UTF-8 --add-comments=TRANSLATORS:
    "--package-name=QUVAR DFU-Tool" "--package-version=${VERSION}"
    --copyright-holder=QUVAR "--output=${OUTPUT}")
execute_process(
  COMMAND "${XGETTEXT}" ${common_options}
    --language=C++
    --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation
    --keyword=wxPLURAL:1,2
    --keyword=wxGETTEXT_IN_CONTEXT:1c,2 --keyword=wxGETTEXT_IN_CONTEXT_PLURAL:1c,2,3
    --keyword=wxTRANSLATE_IN_CONTEXT:1c,2
    ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${result})")
endif()

file(GLOB desktop_templates RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/desktop/*.desktop.in" "${SOURCE_DIR}/desktop/*.metainfo.xml.in")
list(SORT desktop_templates)
execute_process(
  COMMAND "${XGETTEXT}" ${common_options} --join-existing ${desktop_templates}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed on the desktop files (${result})")
endif()
