#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the tool, the emulated device and the tests,
# and runs every test twice: in a normal build and in a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets for a
# bounded time in between (scripts/fuzz.sh); then cross-builds for arm64
# and armhf and runs their tests under qemu-user (scripts/build-arm.sh); then
# cross-builds the Windows program and runs its tests and its installer under
# Wine (scripts/build-windows.sh). The first run on a machine also builds the
# toolkit for Windows into a cache outside the clone (about 15 minutes of one
# core's time): it runs from the start at the lowest priority, beside the other
# phases, which leave much of the processors idle while the tests wait for the
# emulated devices. Ends with each phase's time; exits non-zero on any failure.
#
#   scripts/test.sh           everything
#   scripts/test.sh --quick   leaves out the slow whole-upgrade scenarios, ARM and Windows
set -euo pipefail
cd "$(dirname "$0")/.."

ctest_args=(--output-on-failure --timeout 600 -j "${QUVAR_TEST_JOBS:-6}")
quick=no
if [ "${1:-}" = "--quick" ]; then
  ctest_args+=(-LE slow)
  quick=yes
fi

# Each phase's time, printed at the end, also when a phase fails.
phase_lines=()
current_phase=""
start=$(date +%s)
report_phases() {
  local status=$?
  echo
  echo "Phases:"
  local line
  for line in "${phase_lines[@]}"; do echo "  $line"; done
  [ -n "$current_phase" ] && [ "$status" -ne 0 ] && echo "  $current_phase: failed"
  echo "  total: $(( $(date +%s) - start )) s"
  stop_jobs
}
trap report_phases EXIT
#   phase NAME COMMAND...
phase() {
  current_phase=$1
  shift
  local begin
  begin=$(date +%s)
  "$@"
  phase_lines+=("$(printf '%-32s %5d s' "$current_phase:" $(( $(date +%s) - begin )))")
  current_phase=""
}

# A job beside the phases, at the lowest priority: it takes the processors'
# idle time while the tests wait for the emulated devices. Its output goes to
# a log, shown if it fails.
#   background NAME COMMAND...     then   phase TITLE await NAME
declare -A job_pid job_log job_start
background() {
  local name=$1
  shift
  job_log[$name]=$(mktemp)
  job_start[$name]=$(date +%s)
  # In a session of its own, so that a failure elsewhere stops all of it.
  # SCHED_IDLE: it runs only on a processor nothing else wants.
  setsid chrt --idle 0 nice -n 19 "$@" >"${job_log[$name]}" 2>&1 &
  job_pid[$name]=$!
}
await() {
  local name=$1
  if ! wait "${job_pid[$name]}"; then
    cat "${job_log[$name]}"
    echo "test.sh: $name failed" >&2
    unset "job_pid[$name]"
    return 1
  fi
  unset "job_pid[$name]"
  echo "$name: done $(( $(date +%s) - job_start[$name] )) s after it began"
}
stop_jobs() {
  local name
  for name in "${!job_pid[@]}"; do
    kill -- "-${job_pid[$name]}" 2>/dev/null || true
  done
}

if [ "$quick" = yes ]; then
  phase "install" scripts/install-deps.sh --test --fuzz
else
  # Everything at once: one look at the archive instead of one per platform.
  phase "install" scripts/install-deps.sh --test --arm64 --armhf --windows --fuzz
  # The toolkit for Windows (about 15 minutes of one core's time the first
  # time on a machine, then found in its cache outside the clone).
  background "Windows toolkit" scripts/build-windows-deps.sh
fi

# Every build's compilations (the normal, sanitizer, fuzz, ARM and Windows
# trees) go through ccache, with its cache outside the clone: a later run
# compiles only what changed. Paths inside the clone count as relative, so
# that a clone elsewhere finds the same entries.
if [ "$(id -u)" -eq 0 ]; then cache_root=/var/cache; else cache_root=$HOME/.cache; fi
export CCACHE_DIR=${QUVAR_CCACHE_DIR:-$cache_root/quvar-dfu-ccache} CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
mkdir -p "$CCACHE_DIR"
ccache --zero-stats >/dev/null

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

# The benchmarks are built as well (scripts/bench.sh runs them), so that a change
# that breaks them shows here.
phase "build (normal)" scripts/build.sh build -DQUVAR_BUILD_BENCHMARKS=ON
phase "run (normal)" run_ctest build

# The parsers of bytes from outside the program (the image check, the history,
# the catalogues, the upgrade processes' lines in upgrade --all) under
# libFuzzer with the sanitizers: 30 seconds each on a copy of fuzz/corpus.
phase "fuzz" scripts/fuzz.sh 30

phase "build (sanitizers)" scripts/build.sh build-sanitize -DQUVAR_SANITIZE=ON
# Any report ends its test with a failure. Leaks are looked for in the test
# programs without a window (see tests/CMakeLists.txt): GTK and GLib keep
# allocations for the life of the process.
export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=0:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
phase "run (sanitizers)" run_ctest build-sanitize
unset ASAN_OPTIONS UBSAN_OPTIONS

if [ "$quick" = yes ]; then
  echo "All tests passed in $(( $(date +%s) - start )) s (ARM and Windows left out)."
  exit 0
fi

# ARM under qemu-user, with the emulated device built for ARM: the tests
# without a window, the command line's with its slow whole upgrades and the
# packages', and for arm64 the window's tests too. The window's slow scenarios
# hold real-time bounds that qemu's cost per instruction breaks on a busy
# machine; they run natively above. Nothing runs beside them: the whole
# upgrades hold real-time bounds under qemu too.
#   run_arm ARCH
run_arm() {
  local labels='unit|emulator|device|cli'
  [ "$1" = arm64 ] && labels+='|window'
  run_ctest "build-$1" -L "^($labels)\$"
  run_ctest "build-$1" -R '^(cli|integration)\.' -L '^(slow|integration)$'
}
phase "Windows toolkit (rest)" await "Windows toolkit"
for arch in arm64 armhf; do
  phase "build ($arch)" scripts/build-arm.sh "$arch" "build-$arch"
  phase "run ($arch)" run_arm "$arch"
done

# The same tests that need no emulated device, and the installer, under Wine.
phase "build (Windows)" scripts/build-windows.sh build-windows
phase "run (Windows)" run_ctest build-windows
ccache --show-stats || true
echo "All tests passed in $(( $(date +%s) - start )) s."
