#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, running and testing the tool need.
# Only what is missing is installed; run as root or with sudo available.
#   --test     also what only the tests need (and ccache, which scripts/test.sh
#              compiles through)
#   --windows  also what the Windows build and its tests need (scripts/build-windows.sh)
#   --fuzz     also what the fuzz targets need (scripts/fuzz.sh)
#   --arm64, --armhf
#              also what the ARM cross-build and its tests under qemu-user need
#              (scripts/build-arm.sh): Debian's foreign architecture, its cross
#              compiler and the architecture's libraries
set -euo pipefail

foreign_architectures=()
packages=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev libgtk-3-dev libx11-dev libusb-1.0-0-dev nettle-dev
  libcli11-dev nlohmann-json3-dev bash-completion
  googletest libgtest-dev
  umockdev libumockdev-dev
  xvfb xauth x11-utils weston
  gettext locales python3-polib
  python3-pyatspi at-spi2-core dbus
  fonts-noto-cjk
  desktop-file-utils appstream dpkg-dev fakeroot lintian
)
for option in "$@"; do
  case $option in
    --test) packages+=(imagemagick xdotool pngquant procps groff-base ccache) ;;
    # The fuzz targets: clang (clang 14 in Debian 12) with its libFuzzer and
    # sanitizer runtimes, which clang only recommends.
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    # The Windows build: the MinGW-w64 compilers (posix threads), zlib for them,
    # what fetches and builds Debian's wxWidgets and libusb sources, the icon
    # tools, the installer builder and Wine with its X server to run the tests.
    --windows) packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev dpkg-dev
                          librsvg2-bin icoutils nsis wine wine64) ;;
    # The ARM cross-build: the cross compiler, the :<arch> development files of
    # the libraries (multiarch, beside the build machine's), the architecture's
    # umockdev library for the emulated device (its development files don't
    # co-install: scripts/build-arm.sh unpacks them), and qemu-user with its
    # binfmt registration, which runs the ARM programs.
    --arm64|--armhf)
      arch=${option#--}
      case $arch in arm64) triplet=aarch64-linux-gnu ;; armhf) triplet=arm-linux-gnueabihf ;; esac
      foreign_architectures+=("$arch")
      packages+=(qemu-user-static binfmt-support "g++-$triplet" "pkgconf:$arch")
      for p in libusb-1.0-0-dev libwxgtk3.2-dev libgtk-3-dev libx11-dev libgtest-dev nettle-dev \
               libglib2.0-dev libumockdev0; do
        packages+=("$p:$arch")
      done ;;
    *) echo "install-deps.sh: unknown option $option" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
# A foreign architecture's packages are found once apt knows the architecture.
update=no
for arch in "${foreign_architectures[@]}"; do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
    update=yes
  fi
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ "$update" = yes ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The window tests run the tool in each language with a catalogue, in regional
# variants that fall back to one (fr_CA, es_MX, pt_PT) and in Dutch (a locale
# the system can set, with no catalogue of the tool's): the toolkit translates
# only in a locale the C library has.
generate=()
for loc in de_DE fr_FR fr_CA es_ES es_MX it_IT pt_BR pt_PT ja_JP zh_CN nl_NL; do
  if ! locale -a 2>/dev/null | grep -qix "${loc}\.utf-\?8"; then
    generate+=("$loc")
  fi
done
if [ ${#generate[@]} -gt 0 ]; then
  for loc in "${generate[@]}"; do
    echo "Generating the ${loc}.UTF-8 locale"
    [ -f /etc/locale.gen ] && "${sudo[@]}" sed -i "s/^# *\(${loc}\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -qx "${loc}.UTF-8 UTF-8" /etc/locale.gen || echo "${loc}.UTF-8 UTF-8" | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${sudo[@]}" locale-gen >/dev/null
fi
