#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (fuzz/, with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of
# its corpus (fuzz/corpus/TARGET), two at a time. Exits non-zero on any crash,
# leak, sanitizer report, input that runs too long or takes too much memory;
# the input that did it is kept and its path printed. Installs what it misses
# first (scripts/install-deps.sh --fuzz).
#   scripts/fuzz.sh [SECONDS [TARGET...]]    30 seconds each, every target
#   QUVAR_FUZZ_DIR  the build tree (build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(image-check history-reader catalogue-check child-line)
dir=${QUVAR_FUZZ_DIR:-build-fuzz}

scripts/install-deps.sh --fuzz
cmake -S fuzz -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]/#/fuzz-}"

# Each target writes to a folder of its own outside the clone: the corpus
# grows as it runs, and a failing input is kept there.
work=$(mktemp -d)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
#   run TARGET
run() {
  local target=$1
  mkdir -p "$work/$target/corpus" "$work/$target/found"
  cp fuzz/corpus/"$target"/* "$work/$target/corpus/"
  # A bounded time for the whole run, ten seconds for one input.
  "$dir/fuzz-$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/$target/found/" "$work/$target/corpus" >"$work/$target.log" 2>&1
}

failed=()
pending=("${targets[@]}")
while [ ${#pending[@]} -gt 0 ]; do
  batch=("${pending[@]:0:2}")
  pending=("${pending[@]:2}")
  declare -A pid=()
  for target in "${batch[@]}"; do
    run "$target" &
    pid[$target]=$!
  done
  for target in "${batch[@]}"; do
    if wait "${pid[$target]}"; then
      echo "fuzz-$target: $(grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
        "$work/$target.log" | sed 's/^stat:://; s/: */ /' | paste -sd, | sed 's/,/, /g')"
    else
      tail -n 60 "$work/$target.log"
      echo "fuzz.sh: fuzz-$target failed; its input is in $work/$target/found/" >&2
      failed+=("$target")
    fi
  done
  unset pid
done
[ ${#failed[@]} -eq 0 ] || exit 1
rm -rf "$work"
