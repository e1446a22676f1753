#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The message catalogues are current: the template holds exactly the texts
# that the sources, the launcher and the AppStream description translate, every
# language translates all of them (none left empty or fuzzy), each catalogue
# compiles with msgfmt's checks of its header and printf formats, and each
# translation keeps the structure and punctuation rules of message-style.sh.
#   catalogue-test.sh SOURCE_DIR
set -euo pipefail

source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
languages=0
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
  msgfmt --check-format --check-header --check-domain --output-file=/dev/null "$source_dir/po/$lang.po" ||
    { echo "FAIL: po/$lang.po does not compile" >&2; failures=$((failures + 1)); }
  if ! msgexec -i "$source_dir/po/$lang.po" -- "$here/message-style.sh" "$lang" >"$work/style" ||
     [ -s "$work/style" ]; then
    cat "$work/style" >&2
    echo "FAIL: po/$lang.po breaks the rules above" >&2
    failures=$((failures + 1))
  fi
  languages=$((languages + 1))
done < <(grep -v '^#' "$source_dir/po/LINGUAS" | tr ' ' '\n' | sed '/^$/d')
[ "$languages" -gt 0 ] || { echo "FAIL: po/LINGUAS names no language" >&2; failures=$((failures + 1)); }

# The style check finds the faults it is there for (a check that passes
# everything would pass every catalogue). Language, original, translation.
style_faults=(
  $'fr\tManufacturer:\tFabricant :'
  $'fr\tError: \tErreur\u00a0:'
  $'es\tThis file extension is not supported.\nFirmware files must have the extension .bin.\tEsta extensión de archivo no es compatible.'
  $'it\t&File\tFile'
  $'pt_BR\tFirmware image (*.bin)|*.bin\tImagem de firmware (*.bin)'
  $'ja\tInvalid file.\t無効なファイルです.'
  $'ja\tManufacturer:\t製造元:'
  $'zh_CN\tEntering upgrade mode...\t正在进入升级模式。'
  $'de\ta;b;\ta;b'
)
for c in "${style_faults[@]}"; do
  IFS=$'\t' read -r lang id str <<<"${c//$'\n'/$'\r'}"
  id=${id//$'\r'/$'\n'}
  str=${str//$'\r'/$'\n'}
  if [ -z "$(printf %s "$str" | MSGEXEC_MSGID=$id "$here/message-style.sh" "$lang")" ]; then
    echo "FAIL: message-style.sh lets through $lang \"$id\" -> \"$str\"" >&2
    failures=$((failures + 1))
  fi
done

[ "$failures" -eq 0 ] || exit 1
echo "catalogues are current"
