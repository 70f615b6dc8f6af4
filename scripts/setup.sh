#!/usr/bin/env bash
# Installs what Velloc needs to build and run on Debian 12: compilers, libraries, the headless
# browser and the fonts that make text render the same everywhere. Idempotent: when every package
# is already there it installs nothing and prints nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  nlohmann-json3-dev libboost-dev libssl-dev
  libjpeg62-turbo-dev libpng-dev libspng-dev libdeflate-dev zlib1g-dev libgif-dev libtiff-dev libwebp-dev
  chromium-headless-shell
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-liberation2
  python3 openssl ca-certificates procps
  python3-doc
  libgtk-3-dev xvfb xauth xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
