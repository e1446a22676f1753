# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the installer tests: a fresh Wine prefix in a folder of its own
# (removed at exit), the installed places, and the tests' step and fail lines.
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver --kill >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "a fresh Wine prefix"
wineboot --init >/dev/null 2>&1
wineserver --wait

dir="$WINEPREFIX/drive_c/Program Files/QUVAR DFU-Tool"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/QUVAR DFU-Tool.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QUVAR DFU-Tool'
program_exe='C:\Program Files\QUVAR DFU-Tool\quvar-dfu-tool.exe'
window_title="QUVAR USB Audio Firmware Upgrade"
no_device_text="No device found. Please connect the device you would like to upgrade."

# The installed files, one per line, sorted.
installed_files() { (cd "$dir" && find . -type f | sort); }
