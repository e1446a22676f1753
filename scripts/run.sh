#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
# From the build tree, where the message catalogues are found under ".".
cd build
exec src/quvar-dfu-tool "$@"
