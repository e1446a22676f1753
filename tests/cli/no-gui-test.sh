#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quvar-dfu needs no GUI: it links no GTK, GDK or X library, and it answers
# with no display.
#   no-gui-test.sh PATH-TO-quvar-dfu
set -euo pipefail
program=$1

gui=$(ldd "$program" | grep -Ei 'gtk|gdk|libX|xcb|wayland|cairo|pango' || true)
if [ -n "$gui" ]; then
  echo "FAIL: $program links GUI libraries:" >&2
  echo "$gui" >&2
  exit 1
fi
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -q "Exit codes:"
echo "quvar-dfu links no GUI library and runs without a display"
