#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing), then configures and
# builds the given presets (default: release). Idempotent; quick when everything is present.
#   scripts/setup.sh [--no-build] [PRESET...]
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcrypto++-dev libicu-dev libxcb1-dev libsqlite3-dev
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  xvfb xdotool x11-utils imagemagick openbox poppler-utils
  fonts-liberation fonts-urw-base35 fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root:  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build=1
presets=()
for a in "$@"; do
  case "$a" in
    --no-build) build=0 ;;
    *) presets+=("$a") ;;
  esac
done
((${#presets[@]})) || presets=(release)
((build)) || exit 0

jobs=$(nproc)
for preset in "${presets[@]}"; do
  # QUOR_WERROR in the environment overrides the preset (scripts/test.sh insists on ON).
  cmake --preset "$preset" ${QUOR_WERROR:+-DQUOR_WERROR=$QUOR_WERROR} >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
