#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the tool, the emulated device and the tests,
# and runs every test twice: in a normal build and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer; then cross-builds for arm64
# and armhf and runs their tests under qemu-user (scripts/build-arm.sh); then
# cross-builds the Windows program and runs its tests and its installer under
# Wine (scripts/build-windows.sh; the first run on a machine builds the toolkit
# for Windows, about 15 minutes on 2 cores). Exits non-zero on any failure.
#
#   scripts/test.sh           everything
#   scripts/test.sh --quick   leaves out the slow whole-upgrade scenarios, ARM and Windows
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

ctest_args=(--output-on-failure --timeout 600 -j "${QUVAR_TEST_JOBS:-6}")
quick=no
if [ "${1:-}" = "--quick" ]; then
  ctest_args+=(-LE slow)
  quick=yes
fi

# The window tests need a display; every test process shares one X server.
# An X server resets when its last client goes, and refuses the clients that
# connect meanwhile: a window test that started in that moment could not open
# the display. -noreset keeps it up for the whole run.
#   run_ctest DIR [ctest options...]
run_ctest() {
  local dir=$1
  shift
  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir "$dir" "${ctest_args[@]}" "$@"
}

start=$(date +%s)
# The benchmarks are built as well (scripts/bench.sh runs them), so that a change
# that breaks them shows here.
scripts/build.sh build -DQUVAR_BUILD_BENCHMARKS=ON
run_ctest build

scripts/build.sh build-sanitize -DQUVAR_SANITIZE=ON
# Any report ends its test with a failure. Leaks are looked for in the test
# programs without a window (see tests/CMakeLists.txt): GTK and GLib keep
# allocations for the life of the process.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_ctest build-sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS
linux_done=$(date +%s)

if [ "$quick" = yes ]; then
  echo "All tests passed in $(( linux_done - start )) s (normal and sanitizer builds; ARM and Windows left out)."
  exit 0
fi

# ARM under qemu-user, with the emulated device built for ARM: the tests
# without a window, the command line's with its slow whole upgrades and the
# packages', and for arm64 the window's tests too. The window's slow scenarios
# hold real-time bounds that qemu's cost per instruction breaks on a busy
# machine; they run natively above.
for arch in arm64 armhf; do
  scripts/build-arm.sh "$arch" "build-$arch"
  labels='unit|emulator|device|cli'
  [ "$arch" = arm64 ] && labels+='|window'
  run_ctest "build-$arch" -L "^($labels)\$"
  run_ctest "build-$arch" -R '^(cli|integration)\.' -L '^(slow|integration)$'
done
arm_done=$(date +%s)

# The same tests that need no emulated device, and the installer, under Wine.
scripts/build-windows.sh build-windows
run_ctest build-windows
echo "All tests passed in $(( $(date +%s) - start )) s (normal and sanitizer builds $(( linux_done - start )) s, ARM $(( arm_done - linux_done )) s, Windows $(( $(date +%s) - arm_done )) s)."
