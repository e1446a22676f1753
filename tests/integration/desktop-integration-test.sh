#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what the project installs and packages.
#
#   desktop-integration-test.sh install BUILD_DIR   cmake --install into a temporary prefix
#   desktop-integration-test.sh deb BUILD_DIR       the .deb CPack builds, and its maintainer scripts
#
# Needs desktop-file-validate, appstreamcli, dpkg-deb, dpkg-shlibdeps and
# fakeroot (scripts/install-deps.sh installs them).
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
app_id=com.quvar.DfuTool

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 1; }
  done
}

# Every file the install puts under the prefix, relative to it.
installed_files() {
  echo "bin/quvar-dfu-tool"
  echo "lib/udev/rules.d/70-quvar-dfu.rules"
  echo "share/applications/$app_id.desktop"
  echo "share/metainfo/$app_id.metainfo.xml"
  echo "share/icons/hicolor/scalable/apps/$app_id.svg"
  grep -v '^#' "$source_dir/po/LINGUAS" | tr ' ' '\n' | sed '/^$/d' |
    while read -r lang; do echo "share/locale/$lang/LC_MESSAGES/QUVAR DFU-Tool.mo"; done
}

# The installed files agree with each other and pass the desktop's validators.
check_tree() {
  local prefix=$1
  while IFS= read -r f; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done < <(installed_files)
  [ -x "$prefix/bin/quvar-dfu-tool" ] || fail "the program is not executable"

  local desktop="$prefix/share/applications/$app_id.desktop"
  local metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
  desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate: $metainfo"

  # The launcher starts the installed program with the file to open, with the installed icon.
  grep -qx 'Exec=quvar-dfu-tool %f' "$desktop" || fail "the launcher's Exec line"
  local icon
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the launcher's icon $icon is not installed"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not name the launcher"
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the metainfo's id"
  # The newest release is the one being built.
  local newest
  newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n1 | sed 's/.*version="\([^"]*\)"/\1/')
  [ "$newest" = "$version" ] || fail "newest release in the metainfo is $newest, the project is $version"

  # Each supported product, in normal and DFU mode alike (same IDs), for the seated user.
  local rule="$prefix/lib/udev/rules.d/70-quvar-dfu.rules"
  for pid in 0085 0086 0087 0088; do
    grep -Eq "^SUBSYSTEM==\"usb\".*ATTR\{idVendor\}==\"7e51\".*ATTR\{idProduct\}==\"$pid\".*TAG\+=\"uaccess\"" "$rule" ||
      fail "the udev rule does not give access to 7e51:$pid"
    grep -q "<modalias>usb:v7E51p${pid}d\*</modalias>" "$metainfo" || fail "the metainfo does not provide 7e51:$pid"
  done
  [ "$(grep -c 'TAG+="uaccess"' "$rule")" -eq 4 ] || fail "the udev rule matches other devices as well"
}

check_install() {
  need desktop-file-validate appstreamcli
  cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
  check_tree "$work/prefix"
  # Nothing else: no test program or library leaks into the install.
  local extra
  extra=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(installed_files | sort))
  [ -z "$extra" ] || fail "installed but not expected: $extra"
}

# Runs a maintainer script with a stand-in udevadm that logs its calls and
# answers `control` with the given exit status ("none": no udevadm at all).
run_maintainer_script() {
  local script=$1 argument=$2 control_status=$3
  local bin="$work/bin-$control_status"
  rm -rf "$bin" "$work/udevadm.log"
  mkdir -p "$bin"
  touch "$work/udevadm.log"
  if [ "$control_status" != none ]; then
    cat >"$bin/udevadm" <<STUB
#!/bin/sh
echo "\$*" >>"$work/udevadm.log"
[ "\$1" = control ] && exit $control_status
exit 0
STUB
    chmod +x "$bin/udevadm"
  fi
  PATH="$bin" /bin/sh "$script" "$argument"
}

check_deb() {
  need dpkg-deb dpkg-shlibdeps fakeroot desktop-file-validate appstreamcli
  local config="$build/CPackConfig.cmake"
  cpack -G DEB --config "$config" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
  local deb
  deb=$(ls "$work"/out/*.deb)
  echo "built $(basename "$deb")"

  # The package holds the install tree under /usr, and nothing else.
  local listed
  listed=$(dpkg-deb -c "$deb" | grep -v '^d' | sed 's|^.* \./usr/||' | sort)
  diff <(echo "$listed") <(installed_files | sort) || fail "the package's files differ from the install tree"
  mkdir "$work/root"
  dpkg-deb -x "$deb" "$work/root"
  check_tree "$work/root/usr"

  # Dependencies computed from the program's libraries.
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for lib in libusb-1.0-0 libwxgtk3.2 libc6; do
    echo "$depends" | grep -q "$lib" || fail "the package does not depend on $lib"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"

  # The maintainer scripts reload the rules when udev runs, and succeed when it doesn't.
  dpkg-deb -e "$deb" "$work/control"
  local expected_calls="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=7e51"
  local s
  for s in postinst postrm; do
    [ -x "$work/control/$s" ] || { fail "$s missing or not executable"; continue; }
  done
  # script, argument, status of `udevadm control`, the udevadm calls that must follow
  local cases=(
    "postinst|configure|0|$expected_calls"
    "postinst|configure|1|control --reload-rules"
    "postinst|configure|none|"
    "postinst|abort-upgrade|0|"
    "postrm|remove|0|$expected_calls"
    "postrm|purge|1|control --reload-rules"
    "postrm|upgrade|0|"
  )
  local c script argument status calls
  for c in "${cases[@]}"; do
    IFS='|' read -r script argument status calls <<<"$c"
    calls=${c#"$script|$argument|$status|"}
    if ! run_maintainer_script "$work/control/$script" "$argument" "$status"; then
      fail "$script $argument with udevadm control exiting $status failed"
      continue
    fi
    [ "$(cat "$work/udevadm.log")" = "$calls" ] ||
      fail "$script $argument (udevadm control exiting $status) called: $(cat "$work/udevadm.log")"
  done
}

case $mode in
  install) check_install ;;
  deb) check_deb ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed ($mode)"
