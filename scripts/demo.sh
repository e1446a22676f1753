#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Tries the tool without hardware: builds everything, writes a demo firmware
# image for the emulated device (product 0x0086) and starts the tool with the
# emulated device plugged in. Choose the image with Browse... and press Start.
# Extra arguments go to the emulator first, e.g. scripts/demo.sh --fault stall:0x01@100
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build

image=build/demo-firmware-0086.bin
if [ ! -f "$image" ]; then
  # 64 KiB - 8 bytes of body, then the trailer: product ID 0x0086, high byte first.
  head -c 65528 /dev/urandom > "$image"
  printf '\x00\x86\x00\x00\x00\x00\x00\x00' >> "$image"
fi
echo "Demo image: $PWD/$image"
# From the build tree, with the message catalogues it compiled.
cd build
export QUVAR_DFU_CATALOGUE_DIR=$PWD
exec tests/emulator/quvar-dfu-emulator --bcd-after-restart 0124 \
  --wire-log demo-wire.log --image-out demo-received.bin "$@" \
  -- src/quvar-dfu-tool "$PWD/demo-firmware-0086.bin"
