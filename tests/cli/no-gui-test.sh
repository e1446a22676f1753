#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quvar-dfu needs no GUI: it links no GTK, GDK or X library, and it answers
# with no display.
#   no-gui-test.sh PATH-TO-quvar-dfu
set -euo pipefail
program=$1

# The program's own dynamic loader lists the libraries it loads: ldd can't read
# a program built for another architecture (an ARM one run through qemu-user),
# the loader can.
libraries=$(LD_TRACE_LOADED_OBJECTS=1 "$program") || {
  echo "FAIL: the dynamic loader could not list the libraries of $program" >&2
  exit 1
}
grep -q 'libusb-1.0' <<<"$libraries" || { echo "FAIL: no libusb in the list of libraries:" >&2; echo "$libraries" >&2; exit 1; }
gui=$(grep -Ei 'gtk|gdk|libX|xcb|wayland|cairo|pango' <<<"$libraries" || true)
if [ -n "$gui" ]; then
  echo "FAIL: $program links GUI libraries:" >&2
  echo "$gui" >&2
  exit 1
fi
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -q "Exit codes:"
echo "quvar-dfu links no GUI library and runs without a display"
