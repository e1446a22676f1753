#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the main window in English and in every language of po/LINGUAS, at its
# own size, with an emulated device (product 0x0086) plugged in and a firmware
# image chosen, and saves a picture of each: build/screenshots/<lang>.png.
# Look at them after adding or changing a translation: no label, button or
# group caption may be cut off.
#
#   scripts/screenshots.sh [LANG...]    e.g. scripts/screenshots.sh fr ja
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs in the X server of xvfb-run: starts the tool beside the emulated device,
# waits until the window has opened the device, takes the picture, ends the tool.
shoot() {
  local locale=$1 out=$2
  (cd build && exec env LANG="$locale" LC_ALL= LC_MESSAGES= LANGUAGE= QUVAR_DFU_CATALOGUE_DIR="$PWD" \
     tests/emulator/quvar-dfu-emulator -- src/quvar-dfu-tool "$PWD/demo-firmware-0086.bin") &
  local pid=$!
  local title="QUVAR USB Audio Firmware Upgrade" tries=0
  until xwininfo -name "$title" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { kill "$pid"; echo "the window in $locale did not open" >&2; return 1; }
    sleep 0.1
  done
  sleep 2  # a few scans: the device is opened and the image is checked
  import -window "$title" "$out"
  # The tool first, then the emulator that runs it.
  local tool
  for tool in $(pgrep -P "$pid"); do kill "$tool"; done
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = --in-display ]; then
  shift
  for lang in "$@"; do
    case $lang in
      en) locale=C.UTF-8 ;;
      *_*) locale=$lang.UTF-8 ;;
      # The language's home country where there is one (fr_FR, ja_JP).
      *) locale=$(locale -a | grep -i -m1 "^${lang}_${lang}\.utf-\?8$" ||
                  locale -a | grep -i -m1 "^${lang}_.*\.utf-\?8$" || true) ;;
    esac
    [ -n "$locale" ] || { echo "no UTF-8 locale for $lang: see scripts/install-deps.sh" >&2; exit 1; }
    shoot "$locale" "build/screenshots/$lang.png"
    echo "build/screenshots/$lang.png ($locale)"
  done
  exit 0
fi

scripts/install-deps.sh --test  # imagemagick's import takes the pictures
scripts/build.sh build

if [ $# -gt 0 ]; then
  languages=("$@")
else
  read -ra languages <<<"en $(grep -v '^#' po/LINGUAS | tr '\n' ' ')"
fi

image=build/demo-firmware-0086.bin
if [ ! -f "$image" ]; then
  # 64 KiB - 8 bytes of body, then the trailer: product ID 0x0086, high byte first.
  head -c 65528 /dev/urandom > "$image"
  printf '\x00\x86\x00\x00\x00\x00\x00\x00' >> "$image"
fi
mkdir -p build/screenshots
# One X server for all of them, of the size the tests use.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" --in-display "${languages[@]}"
