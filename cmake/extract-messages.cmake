# SPDX-License-Identifier: GPL-3.0-or-later
# Extracts the translatable texts of the program into a template catalogue.
#   cmake -DXGETTEXT=/usr/bin/xgettext -DSOURCE_DIR=<repo> -DOUTPUT=<file.pot>
#         [-DVERSION=<x.y.z>] -P extract-messages.cmake
# The sources are listed when it runs, so a new file anywhere below src/ is picked up
# without reconfiguring. The keywords are the toolkit's translation macros.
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

execute_process(
  COMMAND "${XGETTEXT}"
    --language=C++ --from-code=UTF-8
    --keyword=_ --keyword=wxTRANSLATE --keyword=wxGetTranslation
    --keyword=wxPLURAL:1,2
    --keyword=wxGETTEXT_IN_CONTEXT:1c,2 --keyword=wxGETTEXT_IN_CONTEXT_PLURAL:1c,2,3
    --keyword=wxTRANSLATE_IN_CONTEXT:1c,2
    --add-comments=TRANSLATORS:
    "--package-name=QUVAR DFU-Tool" "--package-version=${VERSION}"
    --copyright-holder=QUVAR
    "--output=${OUTPUT}"
    ${sources}
  WORKING_DIRECTORY "${SOURCE_DIR}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${result})")
endif()
