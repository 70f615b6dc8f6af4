#!/usr/bin/env bash
# Installs what Velloc needs to build and run on Debian 12: compilers, libraries, the headless
# browser and the fonts that make text render the same everywhere, and a Slurm node with munge for
# the job array test (its daemons are started by that test alone, never as services). Idempotent:
# when every package is already there it installs nothing and prints nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  nlohmann-json3-dev libboost-dev libssl-dev
  libjpeg62-turbo-dev libpng-dev libspng-dev libdeflate-dev zlib1g-dev libgif-dev libtiff-dev libwebp-dev
  chromium-headless-shell
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji fonts-liberation2
  python3 openssl ca-certificates procps socat
  python3-doc
  libgtk-3-dev xvfb xauth xdotool
  slurmctld slurmd slurm-client munge
)
# Packages whose service scripts must not start: the cluster test runs its own daemons.
daemons=(munge slurmctld slurmd)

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
# A policy-rc.d that answers 101 keeps invoke-rc.d (and deb-systemd-invoke) from starting the
# services the packages bring; one the machine already has is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Where systemd runs, the services would still start at the next boot.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  $sudo systemctl disable --now "${daemons[@]/%/.service}" >/dev/null 2>&1 || true
  $sudo systemctl mask "${daemons[@]/%/.service}" >/dev/null 2>&1 || true
fi
