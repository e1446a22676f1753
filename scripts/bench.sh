#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks the tool against the emulated device and prints one table: the
# download phase of a 1 MiB image (the tool's own worker, a bare libusb loop
# and dfu-util, in alternating rounds) with the GUI thread's CPU per progress
# event, the idle cost of the running tool, its peak memory for a small and a
# large image, how live the window stays during a download, the same three
# downloads against a device that takes a device's time per block, a whole
# upgrade from Start to the closing box, the command line's download with
# its output on a terminal, into a file and as JSON into a pipe, 1, 2 and 4
# devices upgraded at once by "upgrade --all", and whole "upgrade --yes" runs
# against the device's own time from the emulator's record. Installs what it
# misses (dfu-util included), builds into build-bench/ and runs under Xvfb;
# needs no network once the packages are there. Takes about 27 minutes with
# the defaults.
#
#   scripts/bench.sh [options]     options go to quvar-bench, e.g.
#   scripts/bench.sh --runs 3 --device-runs 1 --idle-seconds 60 --big-mib 64
#   scripts/bench.sh --only whole-cli-upgrade     the whole upgrades alone, 2 to 3 minutes
#   scripts/bench.sh --help
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
if ! command -v dfu-util >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  echo "Installing: dfu-util"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends dfu-util ||
    { "${sudo[@]}" apt-get update -qq && "${sudo[@]}" apt-get install -y -qq --no-install-recommends dfu-util; }
fi
scripts/build.sh build-bench -DQUVAR_BUILD_BENCHMARKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build-bench/bench/quvar-bench "$@"
