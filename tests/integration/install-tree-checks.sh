# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the install and package tests: what the project installs, in
# which component (that is, which Debian package), and the checks of an
# installed tree. Expects $source_dir, $version, $with_cli (1 when the build
# has the command-line program) and $work (a scratch folder) to be set.

app_id=com.quvar.DfuTool
products=(0085 0086 0087 0088)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
  done
}
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed ($1)"
}

# The languages of the message catalogues.
languages() {
  grep -v '^#' "$source_dir/po/LINGUAS" | tr ' ' '\n' | sed '/^$/d'
}

# Every file under the prefix, relative to it, as "component path".
installed_files() {
  local component package
  for component in cli gui; do
    package=$(package_of "$component")
    echo "$component share/doc/$package/copyright"
    echo "$component share/doc/$package/changelog.gz"
  done
  echo "cli lib/udev/rules.d/70-quvar-dfu.rules"
  echo "cli share/metainfo/$app_id.Cli.metainfo.xml"
  languages | while read -r lang; do echo "cli share/locale/$lang/LC_MESSAGES/QUVAR DFU-Tool.mo"; done
  if [ "$with_cli" = 1 ]; then
    echo "cli bin/quvar-dfu"
    echo "cli share/man/man1/quvar-dfu.1.gz"
    echo "cli share/bash-completion/completions/quvar-dfu"
  fi
  echo "gui bin/quvar-dfu-tool"
  echo "gui share/man/man1/quvar-dfu-tool.1.gz"
  echo "gui share/applications/$app_id.desktop"
  echo "gui share/metainfo/$app_id.metainfo.xml"
  echo "gui share/icons/hicolor/scalable/apps/$app_id.svg"
}
package_of() {
  case $1 in
    cli) echo quvar-dfu-cli ;;
    gui) echo quvar-dfu-tool ;;
  esac
}
# The paths alone, of one component or ("all") of every one.
installed_paths() {
  installed_files | while read -r component path; do
    [ "$1" = all ] || [ "$1" = "$component" ] && echo "$path"
  done | sort
}

# The newest release in a metainfo file.
newest_release() {
  grep -o '<release [^>]*version="[^"]*"' "$1" | head -n1 | sed 's/.*version="\([^"]*\)"/\1/'
}

# The installed files agree with each other, with the sources and with the
# desktop's validators.
check_tree() {
  local prefix=$1 f
  while IFS= read -r f; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done < <(installed_paths all)
  [ -x "$prefix/bin/quvar-dfu-tool" ] || fail "the program is not executable"

  local desktop="$prefix/share/applications/$app_id.desktop"
  local metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
  local cli_metainfo="$prefix/share/metainfo/$app_id.Cli.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
  local m
  for m in "$metainfo" "$cli_metainfo"; do
    appstreamcli validate --no-net "$m" || fail "appstreamcli validate: $m"
    # The newest release is the one being built.
    [ "$(newest_release "$m")" = "$version" ] ||
      fail "newest release in $(basename "$m") is $(newest_release "$m"), the project is $version"
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "$m" || fail "$(basename "$m"): project_license"
    grep -q '<metadata_license>CC0-1.0</metadata_license>' "$m" || fail "$(basename "$m"): metadata_license"
  done

  # The launcher starts the installed program with the file to open, with the installed icon.
  grep -qx 'Exec=quvar-dfu-tool %f' "$desktop" || fail "the launcher's Exec line"
  local icon
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the launcher's icon $icon is not installed"
  # The desktop matches the window to the launcher by the window's WM_CLASS
  # (X11) or app_id (Wayland), which the program sets to the launcher's name.
  grep -qx "StartupWMClass=$app_id" "$desktop" || fail "the launcher's StartupWMClass is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not name the launcher"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id"
  grep -q "<binary>quvar-dfu-tool</binary>" "$metainfo" || fail "the metainfo does not name quvar-dfu-tool"
  grep -q "<binary>quvar-dfu</binary>" "$cli_metainfo" || fail "the command line's metainfo does not name quvar-dfu"

  # Every language of the catalogues names and describes the programs in the
  # launcher and in the AppStream descriptions (the product's name stays).
  local lang english comment
  english=$(sed -n 's/^Comment=//p' "$desktop")
  while read -r lang; do
    grep -qx "Name\[$lang\]=QUVAR DFU-Tool" "$desktop" || fail "the launcher has no Name[$lang]"
    comment=$(sed -n "s/^Comment\[$lang\]=//p" "$desktop")
    [ -n "$comment" ] && [ "$comment" != "$english" ] || fail "the launcher has no translated Comment[$lang]"
    grep -q "^GenericName\[$lang\]=." "$desktop" || fail "the launcher has no GenericName[$lang]"
    grep -q "^Keywords\[$lang\]=.*;$" "$desktop" || fail "the launcher has no Keywords[$lang]"
    for m in "$metainfo" "$cli_metainfo"; do
      grep -q "<summary xml:lang=\"$lang\">[^<]" "$m" || fail "$(basename "$m") has no summary in $lang"
      grep -q "<p xml:lang=\"$lang\">[^<]" "$m" || fail "$(basename "$m") has no description in $lang"
    done
  done < <(languages)

  # Each supported product, in normal and DFU mode alike (same IDs): the user
  # at the seat, and the group plugdev for users without a seat.
  local rule="$prefix/lib/udev/rules.d/70-quvar-dfu.rules" pid line
  for pid in "${products[@]}"; do
    line=$(grep -E "^SUBSYSTEM==\"usb\", ENV\{DEVTYPE\}==\"usb_device\", ATTR\{idVendor\}==\"7e51\", ATTR\{idProduct\}==\"$pid\"," "$rule" || true)
    [ "$(printf '%s' "$line" | grep -c .)" -eq 1 ] || { fail "the udev rule has no single line for 7e51:$pid"; continue; }
    for assignment in 'TAG+="uaccess"' 'GROUP="plugdev"' 'MODE="0660"'; do
      [[ $line == *", $assignment"* ]] || fail "the udev rule for 7e51:$pid lacks $assignment"
    done
    for m in "$metainfo" "$cli_metainfo"; do
      grep -q "<modalias>usb:v7E51p${pid}d\*</modalias>" "$m" || fail "$(basename "$m") does not provide 7e51:$pid"
    done
  done
  # No other device: every rule names one of the products.
  local others
  others=$(grep -v '^#' "$rule" | sed '/^$/d' | grep -Ev "ATTR\{idVendor\}==\"7e51\", ATTR\{idProduct\}==\"($(IFS='|'; echo "${products[*]}"))\"" || true)
  [ -z "$others" ] || fail "the udev rule matches other devices as well: $others"

  # The man pages: compressed, and each one's title names its program.
  local page program title
  for page in "$prefix"/share/man/man1/*.1.gz; do
    program=$(basename "$page" .1.gz)
    title=$(zcat "$page" | sed -n 's/\\//g; s/"//g; s/^\.TH \([^ ]*\) \([0-9]\).*/\1(\2)/p' | head -n1)
    [ "$title" = "$(echo "$program" | tr '[:lower:]' '[:upper:]')(1)" ] || fail "$page: its title is $title"
  done

  # Each package's documentation: the licence and the changelog of this version.
  local package doc
  for package in quvar-dfu-cli quvar-dfu-tool; do
    doc="$prefix/share/doc/$package"
    cmp -s "$doc/copyright" "$source_dir/packaging/debian/copyright" || fail "$doc/copyright differs from the source"
    cmp -s <(zcat "$doc/changelog.gz") "$source_dir/packaging/debian/changelog" ||
      fail "$doc/changelog.gz differs from the source"
    zcat "$doc/changelog.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
      fail "$doc/changelog.gz: the newest entry is not $version"
  done
}
