#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and integration tests, the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

echo "== build"
scripts/build.sh release
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

echo "== unit tests under sanitizers"
scripts/build.sh asan
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$jobs" -L unit --timeout 300)

echo "== fuzz targets"
scripts/build.sh fuzz
scripts/fuzz.sh 5
echo "== all tests passed"
