#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under Wine, in a fresh prefix:
#   installer-smoke-test.sh SETUP.exe WINDOW-PROBE.exe
# installs silently, checks the files, the Start-menu entry and the uninstall entry,
# starts the installed program (in English and in German, from a folder elsewhere,
# so the catalogue must come from the program's own folder), finds its window and
# the no-device text in its log (tests/windows/window-probe.cpp), closes it, runs the
# installed command-line program the same way, then uninstalls silently and checks
# that everything installed is gone. Needs a display.
set -euo pipefail
setup=$1
probe=$2
[ -f "$setup" ] || { echo "no installer at $setup: build the windows-packages target first" >&2; exit 1; }

source "$(dirname "$0")/installer-prefix.sh"
installed=(quvar-dfu-tool.exe quvar-dfu.exe "de/LC_MESSAGES/QUVAR DFU-Tool.mo" LICENSE.txt uninstall.exe)

step "silent install"
wine "$setup" /S
wineserver --wait
for f in "${installed[@]}"; do
  [ -f "$dir/$f" ] || fail "not installed: $f"
done
[ -f "$shortcut" ] || fail "no Start-menu entry"
wine reg query "$key" /v UninstallString | tr -d '\r' | grep -q 'uninstall.exe' || fail "no uninstall entry"
echo "installed: $(installed_files | tr '\n' ' ')"

# The program started as the Start menu starts it, from another working folder.
check_window() { # LANG TITLE EXPECTED-LOG-TEXT
  step "the installed program in $1"
  (cd "$work" && LANG=$1 LC_ALL=$1 wine "$program_exe" >"$work/program.out" 2>&1) &
  local program=$!
  if ! LANG=$1 LC_ALL=$1 wine "$probe" "$2" "$3" 60 --close; then
    cat "$work/program.out" >&2
    fail "no window with that log in $1"
  fi
  wait "$program" || fail "the program ended with status $?"
}
check_window C.UTF-8 "$window_title" "$no_device_text"
check_window de_DE.UTF-8 "$window_title" \
  "Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten."

check_command_line() { # LANG EXPECTED-LIST-OUTPUT
  step "the installed command-line program in $1"
  local out
  out=$(cd "$work" && LANG=$1 LC_ALL=$1 wine "C:\\Program Files\\QUVAR DFU-Tool\\quvar-dfu.exe" list \
    </dev/null | tr -d '\r') || fail "quvar-dfu.exe list ended with status $?"
  [ "$out" = "$2" ] || fail "quvar-dfu.exe list in $1 printed: $out"
}
check_command_line C.UTF-8 "$no_device_text"
check_command_line de_DE.UTF-8 "Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten."

step "silent uninstall"
wine "C:\\Program Files\\QUVAR DFU-Tool\\uninstall.exe" /S
wineserver --wait  # the uninstaller runs on from a copy of itself
[ ! -e "$dir" ] || fail "left behind: $(cd "$dir" && find . | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi
echo "uninstalled: the folder, the Start-menu entry and the uninstall entry are gone"
