#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|fuzz] [cmake --build arguments...]
# Build trees: build/ (release), build-asan/ (sanitizers), build-fuzz/ (clang + libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
jobs=$(nproc)
case "$flavour" in
  release) dir=build; extra=() ;;
  asan)    dir=build-asan; extra=(-DVELLOC_SANITIZE=ON -DVELLOC_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
  fuzz)    dir=build-fuzz; extra=(-DVELLOC_FUZZ=ON -DVELLOC_TESTS=OFF -DVELLOC_BENCH=OFF
                                  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
  *) echo "usage: scripts/build.sh [release|asan|fuzz]" >&2; exit 2 ;;
esac
mkdir -p "$dir"
log="$dir/build-output.log"
# Quiet on success; on failure the compiler's errors are shown.
if ! { [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "${extra[@]}"; } >"$log" 2>&1 ||
   ! cmake --build "$dir" -j "$jobs" "$@" >>"$log" 2>&1; then
  grep -E -B2 -A12 'error|FAILED|CMake Error' "$log" | head -n 150 >&2
  echo "build ($flavour) failed; the whole output is in $log" >&2
  exit 1
fi
