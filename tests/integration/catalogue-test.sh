#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The message catalogues are current: the template holds exactly the texts
# that the sources translate, and every language translates all of them.
#   catalogue-test.sh SOURCE_DIR
set -euo pipefail

source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -DXGETTEXT="$(command -v xgettext)" -DSOURCE_DIR="$source_dir" -DOUTPUT="$work/fresh.pot" \
      -P "$source_dir/cmake/extract-messages.cmake"

failures=0
template="$source_dir/po/quvar-dfu-tool.pot"
if ! msgcmp --use-untranslated "$template" "$work/fresh.pot"; then
  echo "FAIL: texts in src/ are missing from po/quvar-dfu-tool.pot: cmake --build build --target update-pot" >&2
  failures=$((failures + 1))
fi
if ! msgcmp --use-untranslated "$work/fresh.pot" "$template"; then
  echo "FAIL: po/quvar-dfu-tool.pot holds texts no longer in src/: cmake --build build --target update-pot" >&2
  failures=$((failures + 1))
fi

while read -r lang; do
  # Untranslated and fuzzy entries count as missing.
  if ! msgcmp "$source_dir/po/$lang.po" "$work/fresh.pot"; then
    echo "FAIL: po/$lang.po does not translate every text: cmake --build build --target update-po, then translate" >&2
    failures=$((failures + 1))
  fi
  msgfmt --check --output-file=/dev/null "$source_dir/po/$lang.po" ||
    { echo "FAIL: po/$lang.po does not compile" >&2; failures=$((failures + 1)); }
done < <(grep -v '^#' "$source_dir/po/LINGUAS" | tr ' ' '\n' | sed '/^$/d')

[ "$failures" -eq 0 ] || exit 1
echo "catalogues are current"
