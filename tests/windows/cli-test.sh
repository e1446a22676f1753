#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quvar-dfu.exe under Wine, on Windows' own bus (no device there), as a user runs it:
#   cli-test.sh WINE-RUN PREFIX QUVAR-DFU.exe
# WINE-RUN is tests/windows/wine-run.sh, PREFIX its Wine prefix. Run from the build
# tree, with QUVAR_DFU_CATALOGUE_DIR naming the catalogues it compiled. Checks the answers that need
# no device: --version (with libusb's default backend, Wine having no UsbDk) and
# --help, the list in both forms, a usage error, the upgrade
# refused without --yes when nobody can confirm it (before any device is looked for),
# the upgrade refused for want of a device, and the same in German; then that a
# console is taken for a terminal and shown the texts in its own characters.
set -euo pipefail
wine_run=$1
prefix=$2
program=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# LANG and LC_ALL as a German Windows gets its locale under Wine; C.UTF-8 for the
# texts as written.
run() { # LANG ARGUMENTS... -> $code, $out, $err (line ends as on Linux)
  local lang=$1
  shift
  code=0
  LANG=$lang LC_ALL=$lang LANGUAGE='' "$wine_run" "$prefix" "$program" "$@" \
    >"$work/out" 2>"$work/err" || code=$?
  out=$(tr -d '\r' <"$work/out"; echo .)
  out=${out%.}
  err=$(tr -d '\r' <"$work/err"; echo .)
  err=${err%.}
}

# A case: NAME LANG EXIT STDOUT-TEST STDOUT STDERR-TEST STDERR -- ARGUMENTS...
# A test is "is" (the whole stream) or "has" (a part of it).
matches() { # TEST EXPECTED ACTUAL
  case $1 in
    is) [ "$3" = "$2" ] ;;
    has) [[ $3 == *"$2"* ]] ;;
  esac
}
check() {
  local name=$1 lang=$2 want_code=$3 out_test=$4 want_out=$5 err_test=$6 want_err=$7
  shift 8
  run "$lang" "$@" </dev/null
  local ok=1
  [ "$code" -eq "$want_code" ] || ok=0
  matches "$out_test" "$want_out" "$out" || ok=0
  matches "$err_test" "$want_err" "$err" || ok=0
  if [ "$ok" = 1 ]; then
    echo "ok: $name"
  else
    fail "$name: exit $code (wanted $want_code)"$'\n'"stdout: $out"$'\n'"stderr: $err"
  fi
}

no_device="No device found. Please connect the device you would like to upgrade."
kein_geraet="Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten."
exit_codes="Exit codes:
  0  done
  1  the upgrade or restart failed, or the device did not come back in normal mode; it may be left in DFU mode
  2  usage error, or --yes is missing where nobody can confirm
  3  no device, several devices, or none on the given port
  4  image refused: unreadable, wrong size or for another model
  5  access to the device refused: see the udev rule and the group plugdev
  6  the output could not be written (standard output closed or full)"
list_hint='"quvar-dfu list" shows the devices and their ports; choose one with --port.'
image=$work/firmware.bin
head -c 1000 /dev/zero >"$image"
image_windows="Z:${image//\//\\}"

check version        C.UTF-8 0 has $'quvar-dfu 1.0.0\nlibusb 1.' is "" -- --version
# Wine has no UsbDk: libusb falls back on its default backend without a word,
# and the version says so; the list below runs on that backend.
check version-backend C.UTF-8 0 has $' (WinUSB)\nwxWidgets 3.' is "" -- --version
check help           C.UTF-8 0 has "$exit_codes"        is "" -- --help
check upgrade-help   C.UTF-8 0 has "--port PATH"        is "" -- upgrade --help
check list           C.UTF-8 0 is "$no_device"$'\n'     is "" -- list
check list-json      C.UTF-8 0 is $'[]\n'               is "" -- list --json
check unknown-command C.UTF-8 2 is ""                   has "Run with --help" -- flash
check no-file        C.UTF-8 2 is ""                    has "FILE" -- upgrade --yes
check no-device      C.UTF-8 3 is "" \
  is "Error: $no_device"$'\n'"$list_hint"$'\n' -- upgrade --yes "$image_windows"
check list-german    de_DE.UTF-8 0 is "$kein_geraet"$'\n' is "" -- list
check help-german    de_DE.UTF-8 0 has "Exit-Codes:" is "" -- --help

# Without --yes and without a terminal: refused before the device is looked for
# (no device is no matter then), and standard input is never read.
for lang in C.UTF-8 de_DE.UTF-8; do
  printf 'y\ny\n' >"$work/answers"
  exec 3<"$work/answers"
  run "$lang" upgrade "$image_windows" <&3
  read_so_far=$(awk '/^pos:/ { print $2 }' "/proc/$$/fdinfo/3")
  exec 3<&-
  case $lang in
    C.UTF-8) want="Not started: standard input is no terminal, so nobody can confirm the upgrade.
Add --yes to upgrade without being asked.
" ;;
    *) want="Nicht gestartet: Die Standardeingabe ist kein Terminal, daher kann niemand das Upgrade bestätigen.
Geben Sie --yes an, um ohne Rückfrage zu aktualisieren.
" ;;
  esac
  if [ "$code" -eq 2 ] && [ "$err" = "$want" ] && [ -z "$out" ] && [ "$read_so_far" = 0 ]; then
    echo "ok: no-terminal ($lang)"
  else
    fail "no-terminal ($lang): exit $code, standard input read to $read_so_far"$'\n'"stdout: $out"$'\n'"stderr: $err"
  fi
done

# On a terminal Wine gives the program a console: it is taken for a terminal (so
# the upgrade goes on to look for the device) and the texts reach it in the
# terminal's own characters.
if command -v script >/dev/null; then
  LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 LANGUAGE='' \
    script -qec "$(printf '%q ' "$wine_run" "$prefix" "$program" upgrade "$image_windows")" /dev/null \
    </dev/null >"$work/console" 2>&1 && code=0 || code=$?
  # Without the console's own sequences and its line wrapping.
  console=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console" | tr -d '\r\n')
  if [ "$code" -eq 3 ] && [[ $console == *"Fehler: $kein_geraet"* ]]; then
    echo "ok: console"
  else
    fail "console: exit $code: $console"
  fi
fi

[ "$failures" -eq 0 ] || exit 1
echo "quvar-dfu.exe: every case passed"
