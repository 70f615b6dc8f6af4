#!/usr/bin/env bash
# Installs what is missing, builds, and runs velloccmd.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
./build/velloccmd "$@"
