# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake): the resource
# compiler and the programs' resources, the install layout and how the build runs
# its Windows programs.
enable_language(RC)

# The toolkit's link flags make every program a GUI program; only the window
# program is one (WIN32_EXECUTABLE, cmake/windows-packaging.cmake). The test
# programs and the command line stay console programs, with their output.
foreach(libraries wxWidgets_LIBRARIES QUVAR_WX_BASE_LIBRARIES)
  list(FILTER ${libraries} EXCLUDE REGEX "^-mwindows$|^-Wl,--subsystem,windows$")
endforeach()

# The command line's two header-only libraries, CLI11 and nlohmann-json, hold no
# code for one system only, and Windows builds of them would be the same files.
# But Debian installs their headers into /usr/include, among the build machine's
# own system headers, which the cross compiler must never search. So their CMake
# packages are taken from the build machine as they are, and their targets point
# to a folder of the build tree that links to their header folders alone.
set(QUVAR_HEADER_ONLY_INCLUDE_DIR "${CMAKE_BINARY_DIR}/header-only-libraries")
foreach(package_and_folder "CLI11;CLI" "nlohmann_json;nlohmann")
  list(GET package_and_folder 0 package)
  list(GET package_and_folder 1 folder)
  # The packages' files, not Windows files: outside the cross build's find roots.
  find_package(${package} CONFIG REQUIRED PATHS /usr NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(target ${package}::${package})
  get_target_property(include_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  list(GET include_dirs 0 include_dir)
  if(NOT IS_DIRECTORY "${include_dir}/${folder}")
    message(FATAL_ERROR "${package}: no ${folder}/ in ${include_dir}")
  endif()
  file(MAKE_DIRECTORY "${QUVAR_HEADER_ONLY_INCLUDE_DIR}")
  file(CREATE_LINK "${include_dir}/${folder}" "${QUVAR_HEADER_ONLY_INCLUDE_DIR}/${folder}" SYMBOLIC)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QUVAR_HEADER_ONLY_INCLUDE_DIR}")
endforeach()

# Everything the program needs sits in its own folder: the executables and, beside
# them, <lang>/LC_MESSAGES/<domain>.mo, where the toolkit looks on Windows (the
# program's folder is its resources folder there).
set(CMAKE_INSTALL_BINDIR ".")
set(CMAKE_INSTALL_LOCALEDIR ".")

# Programs of this build run on the build machine through Wine, in a prefix of the
# build tree (made on first use).
set(QUVAR_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine-prefix")
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/windows/wine-run.sh" "${QUVAR_WINE_PREFIX}")

# The installer and the portable zip (cmake/windows-packaging.cmake).
set(QUVAR_WINDOWS_DIST_DIR "${CMAKE_BINARY_DIR}/dist" CACHE PATH "Where the Windows installer and zip go")
set(QUVAR_WINDOWS_NAME "quvar-dfu-tool-${PROJECT_VERSION}")
set(QUVAR_SETUP "${QUVAR_WINDOWS_DIST_DIR}/${QUVAR_WINDOWS_NAME}-setup.exe")
set(QUVAR_ZIP "${QUVAR_WINDOWS_DIST_DIR}/${QUVAR_WINDOWS_NAME}-windows-x64.zip")

find_program(QUVAR_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(QUVAR_ICOTOOL icotool REQUIRED)

# ------------------------------------------------------------------ the icon
# Drawn from the project's SVG at every size Windows asks for; 256 px is kept as PNG.
set(icon_svg "${CMAKE_SOURCE_DIR}/desktop/com.quvar.DfuTool.svg")
set(icon_dir "${CMAKE_BINARY_DIR}/windows-icon")
set(QUVAR_WINDOWS_ICON "${icon_dir}/quvar-dfu-tool.ico")
set(icon_commands)
set(icon_pngs)
foreach(size 16 20 24 32 40 48 64 128)
  list(APPEND icon_commands COMMAND "${QUVAR_RSVG_CONVERT}" -w ${size} -h ${size} -o "${icon_dir}/${size}.png" "${icon_svg}")
  list(APPEND icon_pngs "${icon_dir}/${size}.png")
endforeach()
add_custom_command(
  OUTPUT "${QUVAR_WINDOWS_ICON}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${icon_dir}"
  ${icon_commands}
  COMMAND "${QUVAR_RSVG_CONVERT}" -w 256 -h 256 -o "${icon_dir}/256.png" "${icon_svg}"
  COMMAND "${QUVAR_ICOTOOL}" --create --output "${QUVAR_WINDOWS_ICON}" ${icon_pngs} --raw "${icon_dir}/256.png"
  DEPENDS "${icon_svg}"
  COMMENT "Drawing the Windows icon"
  VERBATIM)
add_custom_target(windows-icon DEPENDS "${QUVAR_WINDOWS_ICON}")

# ------------------------------------------------------- program resources
# quvar_add_windows_resources(target description): icon, manifest and version
# information for the executable `target`.
function(quvar_add_windows_resources target description)
  set(QUVAR_RC_NAME "${target}")
  set(QUVAR_RC_FILENAME "${target}.exe")
  set(QUVAR_RC_DESCRIPTION "${description}")
  set(QUVAR_RC_ICON "${QUVAR_WINDOWS_ICON}")
  set(QUVAR_RC_MANIFEST "${CMAKE_BINARY_DIR}/windows-resources/${target}.manifest")
  set(rc "${CMAKE_BINARY_DIR}/windows-resources/${target}.rc")
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest.in" "${QUVAR_RC_MANIFEST}" @ONLY)
  configure_file("${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS "${QUVAR_WINDOWS_ICON};${QUVAR_RC_MANIFEST}")
  target_sources(${target} PRIVATE "${rc}")
  add_dependencies(${target} windows-icon)
endfunction()
