#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the two libraries the Windows program links statically - libusb-1.0 and the
# wxWidgets MSW port (core and base) - for x86_64-w64-mingw32 from Debian's own source
# packages, once, into a cache outside the clone. The cache folder is keyed by the
# source versions, the compiler version and the options below, so a second run on the
# same machine only prints the folder.
#
#   scripts/build-windows-deps.sh        prints the prefix holding both libraries
#
# QUVAR_WINDOWS_CACHE chooses the cache root (default /var/cache/quvar-dfu-windows as
# root, ~/.cache/quvar-dfu-windows otherwise). Needs the packages of
# `scripts/install-deps.sh --windows`.
set -euo pipefail

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
if [ -n "${QUVAR_WINDOWS_CACHE:-}" ]; then
  cache_root=$QUVAR_WINDOWS_CACHE
elif [ "$(id -u)" -eq 0 ]; then
  cache_root=/var/cache/quvar-dfu-windows
else
  cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quvar-dfu-windows
fi

log() { echo "build-windows-deps: $*" >&2; }

# Another program may hold apt's locks for a while: wait for it.
apt_retry() {
  local i
  for i in $(seq 1 60); do
    if "${sudo[@]}" "$@"; then return 0; fi
    log "apt busy, retrying ($i)"
    sleep 10
  done
  return 1
}

# `apt-get source` needs a deb-src entry; Debian images often have only deb entries.
# Make one from the system's deb entries, with the same mirrors and suites.
ensure_deb_src() {
  if apt-get source --print-uris wxwidgets3.2 >/dev/null 2>&1 \
     && apt-get source --print-uris libusb-1.0 >/dev/null 2>&1; then
    return 0
  fi
  local list=/etc/apt/sources.list.d/quvar-dfu-deb-src.sources
  log "adding source entries ($list)"
  local f tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && [ "$f" != "$list" ] || continue
    # Only Debian's own archive: the stanzas naming a deb.debian.org-style mirror.
    awk -v RS= -v ORS='\n\n' '/\n?Types:[^\n]*deb/ && /URIs:[^\n]*debian/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]]' /etc/apt/sources.list | grep debian | sed 's/^deb[[:space:]]/deb-src /' |
      awk '{ print "Types: deb-src\nURIs: " $2 "\nSuites: " $3 "\nComponents: " substr($0, index($0, $4)) "\n" }' >>"$tmp" || true
  fi
  if [ ! -s "$tmp" ]; then
    rm -f "$tmp"
    echo "build-windows-deps: no Debian deb entry to copy as a deb-src entry" >&2
    exit 1
  fi
  "${sudo[@]}" install -m 644 "$tmp" "$list"
  rm -f "$tmp"
  apt_retry apt-get update -qq
}

source_version() { # package -> version apt-get source would fetch
  apt-get source --print-uris "$1" 2>/dev/null | sed -n "s/^'[^']*' \([^ ]*\)\.dsc .*/\1/p" | head -n1 | sed 's/^[^_]*_//'
}

libusb_options=(--host=$host --disable-shared --enable-static --disable-udev --disable-examples-build --disable-tests-build)
# Compiling the toolkit takes nearly all the time: precompiled headers and -O1
# (instead of -O2) make it markedly shorter.
wx_options=(
  --host=$host --build="$(gcc -dumpmachine)" --with-msw --disable-shared --with-cxx=17
  --enable-precomp-headers --disable-optimise CFLAGS=-O1 CXXFLAGS=-O1
  --without-subdirs --disable-tests --enable-unicode --disable-debug_info
  --without-libpng --without-libjpeg --without-libtiff --without-expat --without-liblzma
  --without-libcurl --without-libmspack --without-opengl --without-regex --with-zlib=sys
  --disable-xrc --disable-html --disable-htmlhelp --disable-aui --disable-propgrid
  --disable-ribbon --disable-stc --disable-richtext --disable-webview --disable-mediactrl
  --disable-sockets --disable-ipc --disable-protocol --disable-url --disable-fs_inet
  --disable-webrequest --disable-svg --disable-sound --disable-joystick --disable-help
  --disable-mshtmlhelp --disable-printarch --disable-postscript --disable-xlocale
)

ensure_deb_src
wx_version=$(source_version wxwidgets3.2)
usb_version=$(source_version libusb-1.0)
[ -n "$wx_version" ] && [ -n "$usb_version" ] || { log "can't tell the source versions"; exit 1; }
options_hash=$( { "$cxx" --version | head -n1; echo "${libusb_options[*]}"; echo "${wx_options[*]}"; } | sha256sum | cut -c1-12)
key="wx-${wx_version//[:~+]/_}-libusb-${usb_version//[:~+]/_}-$options_hash"
prefix=$cache_root/$key

if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

"${sudo[@]}" mkdir -p "$cache_root"
[ -w "$cache_root" ] || "${sudo[@]}" chown "$(id -u):$(id -g)" "$cache_root"
exec 9>"$cache_root/.lock"
log "waiting for the cache lock"
flock 9
if [ -f "$prefix/.complete" ]; then  # built meanwhile by another run
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache_root/work.XXXXXX")
chmod 755 "$work"  # apt downloads as its own user
trap 'rm -rf "$work"' EXIT
# Installed straight into its final folder (wx-config and libusb-1.0.pc name it);
# only the .complete stamp makes it count, so a broken run is built again.
rm -rf "$prefix"
mkdir -p "$prefix"
jobs=$(nproc)
start=$(date +%s)

log "fetching the sources of wxwidgets3.2 $wx_version and libusb-1.0 $usb_version"
(cd "$work" && apt-get source -qq --download-only wxwidgets3.2 libusb-1.0 >&2 \
  && for d in *.dsc; do dpkg-source -x --no-check "$d" >/dev/null; done)

log "building libusb for $host"
usb_src=$(find "$work" -maxdepth 1 -type d -name 'libusb-1.0-*' | head -n1)
(cd "$usb_src" && ./configure -q --prefix="$prefix" CC="$cc" "${libusb_options[@]}" >&2 \
  && make -s -j"$jobs" >&2 && make -s install >&2)

log "building wxWidgets (MSW, static) for $host - this takes a while"
wx_src=$(find "$work" -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -n1)
mkdir -p "$work/wx-build"
(cd "$work/wx-build" && "$wx_src/configure" -q --prefix="$prefix" CC="$cc" CXX="$cxx" \
  CPPFLAGS="-I/usr/$host/include" "${wx_options[@]}" >&2 \
  && make -s -j"$jobs" >&2 && make -s install >&2)

echo "wxwidgets3.2 $wx_version, libusb-1.0 $usb_version, built in $(( $(date +%s) - start )) s" >"$prefix/.complete"
log "built in $(( $(date +%s) - start )) s: $prefix"
echo "$prefix"
