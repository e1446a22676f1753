#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a Windows program of the cross build on this machine through Wine:
#   wine-run.sh PREFIX PROGRAM.exe [arguments...]
# PREFIX is the Wine prefix (made on first use); the exit code is the program's.
# CTest runs every Windows test program through this (CMAKE_CROSSCOMPILING_EMULATOR).
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono and Gecko download prompts: the programs need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEARCH=win64

if [ ! -f "$WINEPREFIX/.quvar-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.quvar-ready" ]; then
      wineboot --init >/dev/null 2>&1
      wineserver --wait
      touch "$WINEPREFIX/.quvar-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
