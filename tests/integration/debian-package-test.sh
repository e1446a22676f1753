#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages that one CPack run makes from a build.
#
#   debian-package-test.sh build BUILD_DIR OUT_DIR            runs CPack into OUT_DIR
#   debian-package-test.sh contents BUILD_DIR OUT_DIR WITH_CLI the packages' files, fields,
#                                                            dependencies and scripts, and
#                                                            both unpacked together by dpkg
#   debian-package-test.sh lintian BUILD_DIR OUT_DIR          lintian: no error, no warning
#
# WITH_CLI is 1 when the build has the command-line program. The packages'
# architecture is the one the programs were built for. Needs readelf, dpkg-deb,
# dpkg-shlibdeps, fakeroot, lintian, desktop-file-validate and appstreamcli
# (scripts/install-deps.sh installs them).
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
out=$3
with_cli=${4:-0}
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/install-tree-checks.sh"

# The packages are for the architecture the programs were built for (a
# cross-build's too), as their ELF header names it.
arch_of_program() {
  case $(LC_ALL=C readelf -h "$1" | sed -n 's/^ *Machine: *//p') in
    "Advanced Micro Devices X86-64") echo amd64 ;;
    AArch64) echo arm64 ;;
    ARM) echo armhf ;;
    *) echo "unknown machine of $1" >&2; exit 1 ;;
  esac
}
arch=$(arch_of_program "$build/src/quvar-dfu-tool")
# dpkg unpacks another architecture's packages only when told to.
foreign=()
[ "$arch" = "$(dpkg --print-architecture)" ] || foreign=(--force-architecture)
deb_of() { echo "$out/$(package_of "$1")_${version}_$arch.deb"; }

build_packages() {
  need cpack dpkg-deb dpkg-shlibdeps fakeroot
  rm -rf "$out"
  mkdir -p "$out"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  ls "$out"/*.deb
}

# Unpacks debs into a root of its own with dpkg, as an installation does
# (without maintainer scripts or dependencies): fails when two of them hold
# the same file.
dpkg_unpack() {
  local root=$1
  shift
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
  touch "$root/var/lib/dpkg/status"
  dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "${foreign[@]}" --unpack "$@" >"$work/dpkg.log" 2>&1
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

check_contents() {
  need dpkg-deb dpkg-parsechangelog desktop-file-validate appstreamcli
  local component deb

  # One package per component, nothing else.
  diff <(cd "$out" && ls ./*.deb | sed 's|^\./||') <(for c in cli gui; do basename "$(deb_of $c)"; done) ||
    fail "CPack made other packages than quvar-dfu-cli and quvar-dfu-tool"
  for component in cli gui; do
    [ -f "$(deb_of $component)" ] || { echo "FAIL: no $(deb_of $component)" >&2; exit 1; }
  done

  # Each package holds its component's files under /usr, and nothing else; so
  # together they hold the whole install tree.
  for component in cli gui; do
    deb=$(deb_of $component)
    diff <(dpkg-deb -c "$deb" | grep -v '^d' | sed 's|^.* \./usr/||' | sort) <(installed_paths $component) ||
      fail "$(basename "$deb") holds other files than the $component component"
  done

  # Fields.
  local maintainer
  maintainer=$(sed -n 's/^CPACK_PACKAGE_CONTACT:STRING=//p' "$build/CMakeCache.txt")
  for component in cli gui; do
    deb=$(deb_of $component)
    [ "$(dpkg-deb -f "$deb" Package)" = "$(package_of $component)" ] || fail "$deb: Package"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$deb: Architecture is not $arch"
    [ "$(dpkg-deb -f "$deb" Source)" = quvar-dfu-tool ] || fail "$deb: Source"
    [ "$(dpkg-deb -f "$deb" Section)" = utils ] || fail "$deb: Section"
    [ "$(dpkg-deb -f "$deb" Priority)" = optional ] || fail "$deb: Priority"
    [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "$deb: Maintainer is not $maintainer"
    [ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "$deb: has a Homepage"
    dpkg-deb -f "$deb" Description | sed 1d | grep -q . || fail "$deb: no long description"
  done
  [ "$(dpkg-deb -f "$(deb_of cli)" Description | head -n1)" != "$(dpkg-deb -f "$(deb_of gui)" Description | head -n1)" ] ||
    fail "both packages have the same synopsis"

  # Dependencies computed from each program's libraries. The command line's
  # package must install on a machine without GTK or X.
  local gui_depends cli_depends lib
  gui_depends=$(dpkg-deb -f "$(deb_of gui)" Depends)
  cli_depends=$(dpkg-deb -f "$(deb_of cli)" Depends)
  echo "quvar-dfu-tool Depends: $gui_depends"
  echo "quvar-dfu-cli Depends: $cli_depends"
  for lib in "quvar-dfu-cli (= $version)" libwxgtk3.2 libusb-1.0-0 libc6; do
    [[ $gui_depends == *"$lib"* ]] || fail "quvar-dfu-tool does not depend on $lib"
  done
  if [ "$with_cli" = 1 ]; then
    for lib in libwxbase3.2 libusb-1.0-0 libc6; do
      [[ $cli_depends == *"$lib"* ]] || fail "quvar-dfu-cli does not depend on $lib"
    done
  fi
  if echo "$cli_depends" | grep -Eiq 'gtk|gdk|libx11|libxcb|libwayland|quvar-dfu-tool'; then
    fail "quvar-dfu-cli depends on the desktop: $cli_depends"
  fi

  # dpkg unpacks both into one system without a file conflict, and the result
  # is the whole, valid install tree. A package that holds a file of another is
  # refused: the same check finds a conflict.
  if dpkg_unpack "$work/root" "$(deb_of cli)" "$(deb_of gui)"; then
    check_tree "$work/root/usr"
  else
    cat "$work/dpkg.log" >&2
    fail "dpkg does not unpack both packages together"
  fi
  dpkg-deb -R "$(deb_of cli)" "$work/copy"
  sed -i 's/^Package: .*/Package: quvar-dfu-copy/' "$work/copy/DEBIAN/control"
  fakeroot dpkg-deb -b "$work/copy" "$work/copy.deb" >/dev/null
  if dpkg_unpack "$work/conflict-root" "$(deb_of cli)" "$work/copy.deb"; then
    fail "dpkg unpacked two packages holding the same files"
  elif ! grep -q "trying to overwrite" "$work/dpkg.log"; then
    cat "$work/dpkg.log" >&2
    fail "dpkg refused the conflicting package for another reason"
  fi

  # The maintainer scripts go with the udev rule: they reload the rules when
  # udev runs, and succeed when it doesn't.
  dpkg-deb -e "$(deb_of gui)" "$work/gui-control"
  for s in preinst postinst prerm postrm; do
    [ ! -e "$work/gui-control/$s" ] || fail "quvar-dfu-tool has a $s script"
  done
  dpkg-deb -e "$(deb_of cli)" "$work/control"
  local expected_calls="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=7e51"
  local s
  for s in postinst postrm; do
    [ -x "$work/control/$s" ] || fail "$s missing or not executable"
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

# Debian's own checker, on every package: informational tags may remain, any
# error or warning fails. Overrides, each with its reason, would be shipped in
# usr/share/lintian/overrides/<package>.
check_lintian() {
  need lintian
  local deb
  for deb in "$out"/*.deb; do
    echo "lintian $(basename "$deb")"
    # Run as root, lintian says so on stderr; that is no finding.
    if ! lintian --display-info --fail-on error,warning "$deb" 2> >(grep -v '^running with root privileges' >&2); then
      fail "lintian reports errors or warnings for $(basename "$deb")"
    fi
  done
}

case $mode in
  build) build_packages; exit 0 ;;
  contents) check_contents ;;
  lintian) check_lintian ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
finish "$mode"
