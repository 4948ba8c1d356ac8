#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test and run its demo.
# This is the only place the list lives. Idempotent: quiet when all is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache lld
  # media
  libavformat-dev libavcodec-dev libavfilter-dev libswresample-dev libswscale-dev libavutil-dev
  ffmpeg
  libpng-dev zlib1g-dev libyuv-dev
  # photos: JPEG, and HEIF with its HEVC decoder (and encoder, which the tests use)
  libturbojpeg0-dev libheif-dev
  # serialisation and config
  libboost-serialization-dev rapidjson-dev
  # audio out, GL, text
  libopenal-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libpango1.0-dev libcairo2-dev fonts-dejavu-core
  # CJK glyphs for caption and subtitle texts
  fonts-noto-cjk
  # telemetry requests
  libcurl4-openssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # reference for the face detector benchmark only (never linked by the library)
  libopencv-objdetect-dev opencv-data
  # reference for the face tracking benchmark only (never linked by the library)
  libdlib-dev libdlib-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
