#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test and run its demo, and makes the
# locale its tests use. This is the only place the list lives. Idempotent: quiet when all is
# present.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build pkg-config ccache lld
  # media
  libavformat-dev libavcodec-dev libavfilter-dev libswresample-dev libswscale-dev libavutil-dev
  ffmpeg
  libpng-dev zlib1g-dev libyuv-dev
  # photos: JPEG, HEIF with its HEVC decoder (and encoder, which the tests use), WebP
  libturbojpeg0-dev libjpeg62-turbo-dev libheif-dev libwebp-dev
  # colour profiles: pictures in other colour spaces converted to sRGB
  liblcms2-dev
  # JPEGs written and read back by other tools in the tests: cjpeg/djpeg, Pillow's CMYK
  libjpeg-turbo-progs python3-pil
  # serialisation and config
  libboost-serialization-dev rapidjson-dev
  # audio out, GL, text
  libopenal-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libpango1.0-dev libcairo2-dev fonts-dejavu-core
  # the icon font the packaged screens' icons are drawn from at build time (Apache-2.0)
  fonts-material-design-icons-iconfont
  # CJK glyphs for caption and subtitle texts
  fonts-noto-cjk
  # telemetry requests
  libcurl4-openssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # EXIF orientations written into the tests' camera pictures as cameras write them
  libimage-exiftool-perl
  # AMR-NB sound coded by sox (its AMR coder is in libsox-fmt-base) for the tests' phone 3GP files
  sox libsox-fmt-base
  # animated WebP pictures written and read back by libwebp's own tools (img2webp, webpmux, dwebp),
  # HEIC pictures by libheif's (heif-enc, heif-convert)
  webp libheif-examples
  # the German locale (a decimal comma) the tests run parts of the kit under
  locales
  # the window example (examples/screens_window.cpp) only; the library never links SDL2
  libsdl2-dev
  # reference for the face detector benchmark only (never linked by the library)
  libopencv-objdetect-dev opencv-data
  # reference for the face tracking benchmark only (never linked by the library)
  libdlib-dev libdlib-data
)

# One query for the whole list (CI runs this before each of its three builds).
declare -A state
while IFS=$'\t' read -r name status; do
  state[$name]=$status
done < <(dpkg-query -W -f='${Package}\t${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if [ "${state[$p]:-}" != installed ]; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locale itself, made once (locale -a lists it as de_DE.utf8).
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "setup: making the locale de_DE.UTF-8"
  $SUDO localedef -i de_DE -c -f UTF-8 -A /usr/share/locale/locale.alias de_DE.UTF-8
fi
