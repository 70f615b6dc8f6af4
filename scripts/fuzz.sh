#!/usr/bin/env bash
# Runs every fuzz target for the given number of seconds (default 60) from its seed corpus.
#   scripts/fuzz.sh [seconds] [target]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
only=${2:-}
[ -d build-fuzz ] || scripts/build.sh fuzz >/dev/null
shopt -s nullglob
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  corpus=$(mktemp -d)
  seeds=fuzz/corpus/${name%_fuzz}
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzz: $name for ${seconds}s"
  ./build-fuzz/fuzz/"$name" -max_total_time="$seconds" -rss_limit_mb=2048 "$corpus" 2>&1 | tail -n 3
  rm -rf "$corpus"
done
