#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Shows the main window in English and in every language of po/LINGUAS, at its
# own size, with an emulated device (product 0x0086) plugged in and a firmware
# image chosen, and saves a picture of each: build/screenshots/<lang>.png.
# Look at them after adding or changing a translation: no label, button or
# group caption may be cut off.
# Without languages it also makes the pictures that docs/ and the README show, in
# docs/images/: the window with a device, the window during the download, the
# "Download complete" and "Upgrade failed" boxes and the window in German, each
# reduced to a small palette PNG.
#
#   scripts/screenshots.sh [LANG...]    e.g. scripts/screenshots.sh fr ja
#   scripts/screenshots.sh --docs       the pictures of docs/images/ alone
set -euo pipefail
cd "$(dirname "$0")/.."

title="QUVAR USB Audio Firmware Upgrade"

# Runs in the X server of xvfb-run: starts the tool beside the emulated device
# (the emulator's options first), waits until the window has opened the device;
# the caller takes its pictures, then end_tool ends it.
start_tool() {
  local locale=$1 image=$2
  shift 2
  (cd build && exec env LANG="$locale" LC_ALL= LC_MESSAGES= LANGUAGE= QUVAR_DFU_CATALOGUE_DIR="$PWD" \
     tests/emulator/quvar-dfu-emulator "$@" -- src/quvar-dfu-tool "$image") &
  tool_pid=$!
  wait_for_window "$title" 100 || { end_tool; echo "the window in $locale did not open" >&2; return 1; }
  sleep 2  # a few scans: the device is opened and the image is checked
}

# wait_for_window TITLE TENTHS: whether a window of that title is up within TENTHS/10 s.
wait_for_window() {
  local tries=0
  until xwininfo -name "$1" >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ "$tries" -lt "$2" ] || return 1
    sleep 0.1
  done
}

end_tool() {
  # The tool first, then the emulator that runs it.
  local tool
  for tool in $(pgrep -P "$tool_pid"); do kill "$tool"; done
  wait "$tool_pid" 2>/dev/null || true
}

# Presses Start from the keyboard, as a user without a mouse does: the path field
# has the focus, and Tab goes on to Browse, the log and Start.
press_start() {
  local window
  window=$(xdotool search --name "^$title\$" | head -n 1)
  xdotool windowfocus --sync "$window"
  xdotool key Tab Tab Tab
  sleep 0.3
  xdotool key space
}

shoot() {
  local locale=$1 out=$2
  start_tool "$locale" "$PWD/build/demo-firmware-0086.bin"
  import -window "$title" "$out"
  end_tool
}

# A picture for docs/images/: a palette of at most 64 colours, which keeps the
# text sharp and the file a few tens of KB.
shrink() {
  pngquant --force --skip-if-larger --quality 60-95 --output "$2" 64 -- "$1" || cp "$1" "$2"
}

# The pictures of docs/images/, from the same emulated device and demo image.
# The image lies in a short path of the same name each time, which the Firmware
# field shows whole, so that a picture changes only when the window does.
docs_pictures() {
  local tmp=${TMPDIR:-/tmp}/quvar-dfu-screenshots images=docs/images
  rm -rf "$tmp"
  mkdir -p "$tmp"
  cp build/demo-firmware-0086.bin "$tmp/firmware-0086.bin"
  mkdir -p "$images"

  start_tool C.UTF-8 "$tmp/firmware-0086.bin"
  import -window "$title" "$tmp/window-device.png"
  end_tool

  local german
  german=$(locale -a | grep -i -m1 '^de_DE\.utf-\?8$') ||
    { echo "no de_DE.UTF-8 locale: see scripts/install-deps.sh" >&2; return 1; }
  start_tool "$german" "$tmp/firmware-0086.bin"
  import -window "$title" "$tmp/window-de.png"
  end_tool

  # A device that takes 3 ms per block: the download lasts about 4 s, and the
  # picture is taken in its middle (after the 4 s pause of the mode switch).
  start_tool C.UTF-8 "$tmp/firmware-0086.bin" --dnload-time 3
  press_start
  sleep 7
  import -window "$title" "$tmp/window-upgrading.png"
  wait_for_window "Download complete" 600 || { end_tool; echo "no Download complete box" >&2; return 1; }
  sleep 0.5
  import -window "Download complete" "$tmp/box-download-complete.png"
  end_tool

  # The device stalls a block in the middle of the download.
  start_tool C.UTF-8 "$tmp/firmware-0086.bin" --fault stall:0x01@300
  press_start
  wait_for_window "Upgrade failed" 600 || { end_tool; echo "no Upgrade failed box" >&2; return 1; }
  sleep 0.5
  import -window "Upgrade failed" "$tmp/box-upgrade-failed.png"
  end_tool

  local picture
  for picture in "$tmp"/*.png; do
    shrink "$picture" "$images/$(basename "$picture")"
    echo "$images/$(basename "$picture") ($(stat -c %s "$images/$(basename "$picture")") bytes)"
  done
  rm -r "$tmp"
}

if [ "${1:-}" = --in-display ]; then
  shift
  if [ "${1:-}" = --docs ]; then
    shift
    docs_pictures
  fi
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

# imagemagick's import takes the pictures, xdotool presses Start, pngquant shrinks them
scripts/install-deps.sh --test
scripts/build.sh build

docs=()
languages=()
if [ "${1:-}" = --docs ]; then
  docs=(--docs)
elif [ $# -gt 0 ]; then
  languages=("$@")
else
  docs=(--docs)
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
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$0" --in-display "${docs[@]}" "${languages[@]}"
