#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks one translated message against the rules a catalogue keeps beyond what
# msgfmt checks; prints what is wrong, nothing when it is right. Run by msgexec
# for each message of a catalogue:
#   msgexec -i po/LANG.po -- message-style.sh LANG
# (the original text in $MSGEXEC_MSGID, the translation on standard input), or
# by hand: printf %s TRANSLATION | MSGEXEC_MSGID=ORIGINAL message-style.sh LANG
set -uo pipefail

lang=$1
id=${MSGEXEC_MSGID-}
IFS= read -r -d '' str || true   # the whole text, trailing line breaks included
[ -n "$id" ] && [ -n "$str" ] || exit 0   # the header; msgfmt and msgcmp judge empty ones

problem() { printf '%s: "%s" -> "%s": %s\n' "$lang" "$id" "$str" "$1"; }
# Sets n to the number of characters of $1 that are in the set $2.
count() { local t=${1//[^$2]/}; n=${#t}; }

nl=$'\n'
nbsp=$'\u00a0'
nnbsp=$'\u202f'

# The structure the program builds on: lines, accelerators, file type patterns.
count "$id" "$nl"; lines=$n
count "$str" "$nl"; [ "$n" -eq "$lines" ] || problem "another number of line breaks"
if [[ $id == *"&"* ]]; then
  count "$str" "&"; [ "$n" -eq 1 ] || problem "a menu title needs exactly one & (its access key)"
fi
if [[ $id == *"|"* ]]; then
  [ "${str##*|}" = "${id##*|}" ] || problem "the file type pattern after | must stay ${id##*|}"
fi
# Search terms of the launcher: a list that ends with a semicolon.
if [[ $id == *";" ]]; then
  [[ $str == *";" ]] || problem "the list of search terms must end with ;"
  exit 0
fi

# A colon or comma between letters or digits (VID:PID, 1,5) is no punctuation.
prose=$str
while [[ $prose =~ ([A-Za-z0-9])[:,]([A-Za-z0-9]) ]]; do
  prose=${prose/"${BASH_REMATCH[0]}"/"${BASH_REMATCH[1]}_${BASH_REMATCH[2]}"}
done

case $lang in
  ja | zh_CN)
    # Full-width punctuation; a full-width sign carries its own spacing, so a
    # text followed by another on the same line needs no trailing space.
    case $id in
      *...) [[ $str == *"…" ]] || problem "an ending ... is … here" ;;
      *.|*". ") [[ $str == *"。" ]] || problem "an ending full stop is 。 here" ;;
      *:|*": ") [[ $str == *"：" ]] || problem "an ending colon is ： here" ;;
    esac
    # No ASCII sentence punctuation; a dot in ".bin" or "1.0" is no full stop.
    [[ $prose =~ [,:!?] ]] && problem "ASCII punctuation , : ! ? where full-width is used"
    [[ $prose =~ \.([^A-Za-z0-9]|$) ]] && problem "an ASCII full stop where 。 is used"
    ;;
  *)
    # A text followed by another on the same line keeps its trailing space.
    if [[ $id == *" " ]]; then
      [[ $str == *" " ]] || problem "the trailing space is lost"
    fi
    case $id in
      *...) [[ $str == *"…" || $str == *"..." ]] || problem "the ending ellipsis is lost" ;;
      *.) [[ $str == *. || $str == *"…" ]] || problem "the ending full stop is lost" ;;
      *:) [[ $str == *: ]] || problem "the ending colon is lost" ;;
    esac
    ;;
esac

if [ "$lang" = fr ]; then
  # A no-break space before : ; ! ? and », after «.
  [[ $prose =~ (^|[^$nbsp$nnbsp])[:\;!?»] ]] && problem "a no-break space belongs before : ; ! ? »"
  [[ $str =~ «([^$nbsp$nnbsp]|$) ]] && problem "a no-break space belongs after «"
fi
exit 0
