#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the tool and starts it. Firmware files named
# on the command line are handed to the tool, as a desktop's "Open with" does.
set -euo pipefail
files=()
for f in "$@"; do
  case "$f" in
    /*|-*) files+=("$f") ;;
    *) files+=("$PWD/$f") ;;
  esac
done
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
# From the build tree, with the message catalogues it compiled.
cd build
QUVAR_DFU_CATALOGUE_DIR=$PWD exec src/quvar-dfu-tool "${files[@]}"
