#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The manual pages render without a warning, and quvar-dfu's page lists the
# options and the exit codes that its --help lists.
#   man-page-test.sh QUVAR_DFU MAN_DIR
set -u
program=$1
man_dir=$2
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

for page in "$man_dir"/*.1; do
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
done

# The long options of the program and of each command, as --help lists them.
help=$(LC_ALL=C.UTF-8 LANGUAGE='' "$program" --help; for command in list upgrade restart; do
  LC_ALL=C.UTF-8 LANGUAGE='' "$program" "$command" --help
done)
help_options=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
# The page's options: the tags of the OPTIONS section.
page_options=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$man_dir/quvar-dfu.1" | grep -A1 '^\.TP' | grep -v '^\.TP\|^--' |
  sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$help_options" ] || fail "--help lists no option"
[ "$help_options" = "$page_options" ] ||
  fail "options: --help lists [$(echo $help_options)], the page [$(echo $page_options)]"

# The exit codes: the numbers of --help's list and the tags of EXIT STATUS.
help_codes=$(sed -n '/^Exit codes:/,$p' <<<"$help" | grep -o '^  [0-9]\+ ' | tr -d ' ' | sort -u)
page_codes=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$man_dir/quvar-dfu.1" | grep -A1 '^\.TP' |
  sed -n 's/^\.B \([0-9]\+\)$/\1/p' | sort -u)
[ -n "$help_codes" ] || fail "--help lists no exit code"
[ "$help_codes" = "$page_codes" ] ||
  fail "exit codes: --help lists [$(echo $help_codes)], the page [$(echo $page_codes)]"

[ $status -eq 0 ] && echo "the manual pages render cleanly and match --help"
exit $status
