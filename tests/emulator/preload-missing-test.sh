#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quvar-dfu-emulator refuses to run its command when the dynamic loader can't
# load the umockdev preload library (none installed for the emulator's
# architecture): the command would see an empty bus instead of the device.
#   preload-missing-test.sh PATH-TO-quvar-dfu-emulator
set -uo pipefail
emulator=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

LD_PRELOAD=$work/libumockdev-preload.so.0 "$emulator" -- touch "$work/ran" 2>"$work/stderr"
status=$?
cat "$work/stderr"
failures=0
[ "$status" -eq 127 ] || { echo "FAIL: exit status $status, not 127" >&2; failures=1; }
grep -q "umockdev preload library .* could not be loaded" "$work/stderr" ||
  { echo "FAIL: no message naming the preload library" >&2; failures=1; }
[ ! -e "$work/ran" ] || { echo "FAIL: the command ran" >&2; failures=1; }
[ "$failures" -eq 0 ] && echo "the emulator refuses to run without its preload"
exit "$failures"
