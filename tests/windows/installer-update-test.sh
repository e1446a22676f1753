#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer over an earlier version and while the program runs,
# under Wine, in a fresh prefix:
#   installer-update-test.sh SETUP.exe WINDOW-PROBE.exe VERSION MAKENSIS INSTALLER.nsi FILES.nsh ICON LICENSE
# The earlier version is made here from the same installer script with the
# version 0.9.0 and one file more (as if a later version had dropped it). While
# the installed program runs, neither the installer nor the uninstaller may
# change a file: they end with exit code 2. Installed over the earlier version,
# the folder holds exactly the new version's files, with one uninstall entry of
# the new version; uninstalling then leaves nothing behind. Needs a display.
set -euo pipefail
setup=$1 probe=$2 version=$3 makensis=$4 script=$5 files=$6 icon=$7 license=$8
[ -f "$setup" ] || { echo "no installer at $setup: build the windows-packages target first" >&2; exit 1; }

source "$(dirname "$0")/installer-prefix.sh"
# The earlier version goes to a folder of the user's choice, one without spaces:
# an uninstaller run in place takes its folder unquoted (_?=). The new version
# must find it there.
dir="$WINEPREFIX/drive_c/QUVAR-Test"
program_exe='C:\QUVAR-Test\quvar-dfu-tool.exe'

step "the earlier version's installer"
echo "notes of version 0.9.0" >"$work/notes-0.9.0.txt"
sed -e '/^!macro QUVAR_INSTALL_FILES$/a\  SetOutPath "$INSTDIR"\n  File "'"$work"'/notes-0.9.0.txt"' \
    -e '/^!macro QUVAR_UNINSTALL_FILES$/a\  Delete "$INSTDIR\\notes-0.9.0.txt"' "$files" >"$work/files-0.9.0.nsh"
"$makensis" -V1 -NOCD -INPUTCHARSET UTF8 -DVERSION=0.9.0 -DVERSION_MAJOR=0 -DVERSION_MINOR=9 -DVERSION_PATCH=0 \
  "-DFILES=$work/files-0.9.0.nsh" "-DICON=$icon" "-DLICENSE=$license" "-DOUTFILE=$work/setup-0.9.0.exe" "$script"

displayed_version() { wine reg query "$key" /v DisplayVersion | tr -d '\r' | awk '/DisplayVersion/ { print $NF }'; }
# Runs a Windows program to its end; prints its exit code. (wine returns
# when the program ends; wineserver --wait would wait for the running tool too.)
status_of() { local status=0; wine "$@" >/dev/null 2>&1 || status=$?; echo "$status"; }

step "silent install of 0.9.0"
[ "$(status_of "$work/setup-0.9.0.exe" /S '/D=C:\QUVAR-Test')" = 0 ] || fail "the earlier version did not install"
wineserver --wait
[ -f "$dir/notes-0.9.0.txt" ] || fail "the earlier version's own file is missing"
[ "$(displayed_version)" = 0.9.0 ] || fail "uninstall entry of version $(displayed_version), not 0.9.0"
(cd "$dir" && find . -type f -exec md5sum {} + | sort) >"$work/before.txt"

step "installing and uninstalling while the program runs"
(cd "$work" && wine "$program_exe" >"$work/program.out" 2>&1) &
program=$!
wine "$probe" "$window_title" "$no_device_text" 60 || { cat "$work/program.out" >&2; fail "the program did not start"; }
status=$(status_of "$setup" /S)
[ "$status" = 2 ] || fail "the installer ended with status $status while the program ran, not 2"
# In place (_?=) the uninstaller's own exit code is the status.
status=$(status_of "$dir/uninstall.exe" /S '_?=C:\QUVAR-Test')
[ "$status" = 2 ] || fail "the uninstaller ended with status $status while the program ran, not 2"
(cd "$dir" && find . -type f -exec md5sum {} + | sort) >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" || fail "files changed while the program ran"
[ "$(displayed_version)" = 0.9.0 ] || fail "the uninstall entry changed while the program ran"
echo "both ended with status 2; the installed files and the entry are unchanged"
wine "$probe" "$window_title" "$no_device_text" 60 --close || fail "the program did not close"
wait "$program" || fail "the program ended with status $?"

step "silent install of $version over 0.9.0, into its folder"
[ "$(status_of "$setup" /S)" = 0 ] || fail "the installer failed over the earlier version"
wineserver --wait
# Exactly the files of the installer's own list, and its uninstaller.
expected=$( (sed -n 's|^  File ".*/windows-stage/[^/]*/\(.*\)"$|./\1|p' "$files"; echo ./uninstall.exe) | sort)
actual=$(installed_files)
[ "$actual" = "$expected" ] || fail "installed over 0.9.0: $(tr '\n' ' ' <<<"$actual"), not $(tr '\n' ' ' <<<"$expected")"
[ "$(displayed_version)" = "$version" ] || fail "uninstall entry of version $(displayed_version), not $version"
[ -f "$shortcut" ] || fail "no Start-menu entry"
echo "installed: $(tr '\n' ' ' <<<"$actual")"

step "silent uninstall"
wine "$dir/uninstall.exe" /S
wineserver --wait
[ ! -e "$dir" ] || fail "left behind: $(cd "$dir" && find . | tr '\n' ' ')"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is left"
if wine reg query "$key" >/dev/null 2>&1; then fail "the uninstall entry is left"; fi
echo "uninstalled: nothing is left"
