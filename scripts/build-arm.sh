#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds the tool, its tests and its two Debian packages for ARM, for a
# Raspberry Pi or any other ARM machine running Debian 12:
#
#   scripts/build-arm.sh [arm64|armhf] [DIR]     arm64 by default; DIR defaults to build-<arch>
#
# Installs what it misses (scripts/install-deps.sh --<arch>: Debian's foreign
# architecture, the cross compiler, the architecture's libraries, qemu-user),
# registers qemu-user with the kernel (binfmt) so that ARM programs run here as
# the tests need, and unpacks the architecture's umockdev development files and
# preload library into a cache outside the clone (/var/cache/quvar-dfu-arm/ as
# root, ~/.cache/quvar-dfu-arm/ otherwise, or QUVAR_ARM_CACHE): Debian's
# packages of them don't install beside the build machine's. The packages,
# quvar-dfu-cli_<version>_<arch>.deb and quvar-dfu-tool_<version>_<arch>.deb,
# go to DIR.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-arm64}
case $arch in
  arm64) triplet=aarch64-linux-gnu; qemu_cpu=aarch64 ;;
  armhf) triplet=arm-linux-gnueabihf; qemu_cpu=arm ;;
  *) echo "usage: scripts/build-arm.sh [arm64|armhf] [DIR]" >&2; exit 2 ;;
esac
dir=${2:-build-$arch}
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi

scripts/install-deps.sh "--$arch"
start=$(date +%s)

# The kernel hands ARM programs to qemu-user: test discovery during the build
# runs the test programs, and the tests start the emulator, which starts the
# programs under test.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-$qemu_cpu" ]; then
  mountpoint -q "$binfmt" || "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
  "${sudo[@]}" update-binfmts --import "qemu-$qemu_cpu" 2>/dev/null || true
  "${sudo[@]}" update-binfmts --enable "qemu-$qemu_cpu"
fi
grep -qx enabled "$binfmt/qemu-$qemu_cpu" ||
  { echo "build-arm.sh: qemu-$qemu_cpu is not registered with binfmt_misc" >&2; exit 1; }

# The architecture's umockdev development files (headers, pkg-config file and
# the link name of the library) and its preload library, unpacked once per
# version; they use the library that libumockdev0:<arch> installed.
if [ "$(id -u)" -eq 0 ]; then cache_root=/var/cache/quvar-dfu-arm; else cache_root=$HOME/.cache/quvar-dfu-arm; fi
cache_root=${QUVAR_ARM_CACHE:-$cache_root}
umockdev_version=$(dpkg-query -W -f='${Version}' "libumockdev0:$arch")
prefix=$cache_root/umockdev-$umockdev_version-$arch
libdir=$prefix/usr/lib/$triplet
if [ ! -f "$libdir/pkgconfig/umockdev-1.0.pc" ] || [ ! -f "$libdir/libumockdev-preload.so.0" ]; then
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  (cd "$download" && apt-get download -qq "libumockdev-dev:$arch=$umockdev_version" \
                                          "umockdev:$arch=$umockdev_version" 2>/dev/null)
  rm -rf "$prefix"
  mkdir -p "$prefix"
  for deb in "$download"/*.deb; do dpkg-deb -x "$deb" "$prefix"; done
  sed -i "s|^prefix=.*|prefix=$prefix/usr|" "$libdir/pkgconfig/umockdev-1.0.pc"
  ln -sf "/usr/lib/$triplet/libumockdev.so.0" "$libdir/libumockdev.so"
fi
deps_done=$(date +%s)

# The tests at real time: under qemu each step costs many times its native
# time, and at a tenth of the waits some of the command line's and the
# window's checks race the emulated CPU. (The emulator can preload the library
# that shortens the waits into an ARM build's commands too, by name, with a
# copy for the build machine's shell: -DQUVAR_TEST_TIME_SCALE chooses it.)
# Line tables only: the packages are stripped, and a backtrace under qemu keeps
# its files and lines; full debug information costs a fifth of the compile time.
scripts/build.sh "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$triplet.cmake" -DQUVAR_CROSS_PREFIX="$prefix" \
  -DQUVAR_TEST_TIME_SCALE="${QUVAR_ARM_TEST_TIME_SCALE:-1}" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cpack -G DEB --config "$dir/CPackConfig.cmake" -B "$dir" >"$dir/cpack.log" 2>&1 ||
  { cat "$dir/cpack.log"; exit 1; }
echo "ARM build ($arch): set-up $(( deps_done - start )) s, tool, tests and packages $(( $(date +%s) - deps_done )) s."
echo "Packages in $dir:"
ls -l "$dir"/*_"$arch".deb
