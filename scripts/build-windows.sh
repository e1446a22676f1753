#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the tool for 64-bit Windows (static executables that need only
# Windows' own DLLs), its tests, its installer and its portable zip:
#
#   scripts/build-windows.sh [DIR]      DIR defaults to build-windows
#
# The installer and the zip go to DIR/dist/. The first run on a machine builds
# wxWidgets and libusb for Windows (about 15 minutes on 2 cores) into a cache
# outside the clone (scripts/build-windows-deps.sh); later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}

scripts/install-deps.sh --windows
start=$(date +%s)
prefix=$(scripts/build-windows-deps.sh)
deps_done=$(date +%s)
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQUVAR_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release
cmake --build "$dir" --target windows-packages
echo "Windows build: libraries $(( deps_done - start )) s, tool, tests and packages $(( $(date +%s) - deps_done )) s."
echo "Packages in $dir/dist:"
ls -l "$dir/dist"
