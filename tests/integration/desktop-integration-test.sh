#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what `cmake --install` puts under a prefix: every file the project
# installs and nothing else, and that the files pass the desktop's validators.
#
#   desktop-integration-test.sh BUILD_DIR WITH_CLI
#
# WITH_CLI is 1 when the build has the command-line program. Needs
# desktop-file-validate, appstreamcli and dpkg-parsechangelog
# (scripts/install-deps.sh installs them).
set -euo pipefail

build=$(cd "$1" && pwd)
with_cli=$2
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/install-tree-checks.sh"

need desktop-file-validate appstreamcli dpkg-parsechangelog
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
check_tree "$work/prefix"
# Nothing else: no test program or library leaks into the install.
extra=$(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort | comm -23 - <(installed_paths all))
[ -z "$extra" ] || fail "installed but not expected: $extra"
finish install
