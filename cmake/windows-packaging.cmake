# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows programs' resources (made by cmake/windows.cmake) and the two packages: the installer (NSIS) and
# the portable zip, both in ${QUVAR_WINDOWS_DIST_DIR} (cmake/windows.cmake).
#
#   cmake --build build-windows --target windows-packages
#
# Installed and packed (into "Program Files\QUVAR DFU-Tool" or the zip's folder):
#   quvar-dfu-tool.exe                    the program
#   quvar-dfu.exe                         the command-line program (a console program)
#   <lang>/LC_MESSAGES/QUVAR DFU-Tool.mo  the catalogues (cmake/translations.cmake)
#   LICENSE.txt
find_program(QUVAR_MAKENSIS makensis REQUIRED)

quvar_add_windows_resources(quvar-dfu-tool "QUVAR DFU-Tool")
set_target_properties(quvar-dfu-tool PROPERTIES WIN32_EXECUTABLE ON)
quvar_add_windows_resources(quvar-dfu "QUVAR DFU-Tool command line")
set(QUVAR_WINDOWS_PROGRAMS quvar-dfu-tool quvar-dfu)

install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)

# ------------------------------------------------------------- the packages
# Both are made from one staged install of the stripped programs.
set(stage "${CMAKE_BINARY_DIR}/windows-stage/${QUVAR_WINDOWS_NAME}")
set(installed_files LICENSE.txt)
foreach(program IN LISTS QUVAR_WINDOWS_PROGRAMS)
  list(APPEND installed_files "${program}.exe")
endforeach()
foreach(lang IN LISTS QUVAR_LANGUAGES)
  list(APPEND installed_files "${lang}/LC_MESSAGES/${QUVAR_CATALOGUE_DOMAIN}.mo")
endforeach()

# The installer's file list, written out so that its uninstaller removes exactly
# what it installed.
set(nsis_install "")
set(nsis_uninstall "")
set(nsis_dirs "")
foreach(file IN LISTS installed_files)
  get_filename_component(dir "${file}" DIRECTORY)
  string(REPLACE "/" "\\" win_file "${file}")
  string(REPLACE "/" "\\" win_dir "\\${dir}")
  if(NOT dir)
    set(win_dir "")
  endif()
  string(APPEND nsis_install "  SetOutPath \"$INSTDIR${win_dir}\"\n  File \"${stage}/${file}\"\n")
  string(APPEND nsis_uninstall "  Delete \"$INSTDIR\\${win_file}\"\n")
  while(dir)
    string(REPLACE "/" "\\" win_dir "${dir}")
    list(PREPEND nsis_dirs "  RMDir \"$INSTDIR\\${win_dir}\"\n")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES nsis_dirs)
list(SORT nsis_dirs ORDER DESCENDING)  # inner folders first
list(JOIN nsis_dirs "" nsis_dirs)
file(WRITE "${CMAKE_BINARY_DIR}/windows-installer/files.nsh"
     "; Written by cmake/windows-packaging.cmake\n!macro QUVAR_INSTALL_FILES\n${nsis_install}!macroend\n"
     "!macro QUVAR_UNINSTALL_FILES\n${nsis_uninstall}${nsis_dirs}!macroend\n")

add_custom_target(windows-packages
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_BINARY_DIR}/windows-stage"
  COMMAND ${CMAKE_COMMAND} --install "${CMAKE_BINARY_DIR}" --prefix "${stage}" --strip
  COMMAND ${CMAKE_COMMAND} -E make_directory "${QUVAR_WINDOWS_DIST_DIR}"
  COMMAND "${QUVAR_MAKENSIS}" -V2 -NOCD -INPUTCHARSET UTF8
          "-DVERSION=${PROJECT_VERSION}"
          "-DVERSION_MAJOR=${PROJECT_VERSION_MAJOR}" "-DVERSION_MINOR=${PROJECT_VERSION_MINOR}"
          "-DVERSION_PATCH=${PROJECT_VERSION_PATCH}"
          "-DFILES=${CMAKE_BINARY_DIR}/windows-installer/files.nsh"
          "-DICON=${QUVAR_WINDOWS_ICON}" "-DLICENSE=${CMAKE_SOURCE_DIR}/LICENSE"
          "-DOUTFILE=${QUVAR_SETUP}"
          "${CMAKE_SOURCE_DIR}/packaging/windows/installer.nsi"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${QUVAR_ZIP}"
  COMMAND ${CMAKE_COMMAND} -E chdir "${CMAKE_BINARY_DIR}/windows-stage"
          ${CMAKE_COMMAND} -E tar cf "${QUVAR_ZIP}" --format=zip "${QUVAR_WINDOWS_NAME}"
  COMMAND ${CMAKE_COMMAND} -E echo "Windows packages: ${QUVAR_SETUP} ${QUVAR_ZIP}"
  COMMENT "Packing the Windows installer and zip"
  VERBATIM)
add_dependencies(windows-packages ${QUVAR_WINDOWS_PROGRAMS} translations windows-icon)
