#!/usr/bin/env bash
# Installs what is missing, builds, and runs velloccmd. Without arguments it captures the bundled
# example page (tests/pages/example.html, opened as a file:// URL) into build/example.png; with arguments
# they go to velloccmd as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
if [ "$#" -gt 0 ]; then
  exec ./build/velloccmd "$@"
fi
rm -f build/example.png
# velloccmd's exit code is 1 when the capture succeeded: the image itself is the check here.
./build/velloccmd /url "file://$PWD/tests/pages/example.html" /out "$PWD/build/example.png" /bwidth 1024 || true
if [ ! -s build/example.png ]; then
  echo "run.sh: the example page was not captured" >&2
  exit 1
fi
echo "run.sh: captured tests/pages/example.html into $PWD/build/example.png"
