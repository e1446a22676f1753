#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# quvar-dfu's bash completion in a real bash with bash-completion loaded:
# subcommands, options, firmware images, and the ports of two emulated
# devices as `quvar-dfu list --json` gives them.
#   completion-test.sh EMULATOR QUVAR_DFU COMPLETION_SCRIPT
set -u
if [ "${1:-}" != --inner ]; then
  emulator=$1
  exec "$emulator" --port 1 --next-device --port 4 -- "$0" --inner "$2" "$3"
fi
program=$2
completion=$3
PATH=$(cd "$(dirname "$program")" && pwd):$PATH
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1090
source "$completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/firmware-0086.bin" "$work/notes.txt"
mkdir "$work/images"
cd "$work" || exit 1

status=0
# Completes the line (the cursor at its end) and compares the candidates, sorted.
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _quvar_dfu quvar-dfu "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' completes to [$got], not [$want]"
    status=1
  fi
}

expect "quvar-dfu " "--help --version history list restart upgrade"
expect "quvar-dfu up" "upgrade"
expect "quvar-dfu list --" "--help --json"
expect "quvar-dfu upgrade --" "--all --help --json --port --yes"
expect "quvar-dfu history --" "--help --json"
expect "quvar-dfu h" "history"
expect "quvar-dfu restart " "--help --port"
expect "quvar-dfu upgrade --port " "1-1 1-4"
expect "quvar-dfu restart --port 1-" "1-1 1-4"
expect "quvar-dfu upgrade --yes --port 1-4 " "firmware-0086.bin images"
expect "quvar-dfu upgrade f" "firmware-0086.bin"

[ $status -eq 0 ] && echo "bash completes the commands, options, images and ports"
exit $status
