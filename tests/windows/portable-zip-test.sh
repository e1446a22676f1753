#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The portable zip under Wine:
#   portable-zip-test.sh WINE-RUN PREFIX ZIP LINGUAS
# unpacks it, checks that it holds both programs, every catalogue and the licence in
# one folder, and starts the unpacked command-line program from another working
# folder in German: its catalogue must come from the program's own folder.
set -euo pipefail
wine_run=$1
prefix=$2
zip=$3
linguas=$4
[ -f "$zip" ] || { echo "no zip at $zip: build the windows-packages target first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/unpacked" "$work/elsewhere"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
folder=$(basename "$zip" -windows-x64.zip)
[ -d "$work/unpacked/$folder" ] || fail "no folder $folder in the zip: $(ls "$work/unpacked")"
expected=(LICENSE.txt quvar-dfu-tool.exe quvar-dfu.exe)
for lang in $(grep -v '^#' "$linguas"); do
  expected+=("$lang/LC_MESSAGES/QUVAR DFU-Tool.mo")
done
actual=$(cd "$work/unpacked/$folder" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "the zip holds"$'\n'"$actual"$'\n'"instead of"$'\n'"$wanted"
echo "the zip holds: $(echo "$actual" | tr '\n' ' ')"

out=$(cd "$work/elsewhere" && LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 \
  "$wine_run" "$prefix" "$work/unpacked/$folder/quvar-dfu.exe" list </dev/null | tr -d '\r')
[ "$out" = "Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten." ] ||
  fail "the unpacked quvar-dfu.exe in German from another folder printed: $out"
echo "the unpacked quvar-dfu.exe speaks German from another folder"
