#!/usr/bin/env bash
# The demo: the whole recording road through the camera recorder. A generated moving picture and
# a tone are previewed with beautification at 720 x 1280, recorded as three segments at rate 1.5
# and finished into one MP4; the program prints the file's streams, writes a decoded frame next to
# it as a PNG and exits non-zero when a check fails.
#   scripts/demo.sh                                writes out/record_road.mp4 and out/record_road.png
#   scripts/demo.sh [--face picture.png] path/to.mp4   another picture, another place
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

BUILD=build
JOBS=$(nproc)
# The build talks only when it fails; the demo prints its own lines, and the kit logs nothing
# at its default level (MIVORA_LOG_LEVEL=info shows the engine's lines).
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
echo "demo: building record_road_demo in $BUILD/ (the first build takes several minutes)"
{ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$BUILD" -j "$JOBS" --target record_road_demo; } >"$LOG" 2>&1 || { cat "$LOG"; exit 1; }
ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null} "$BUILD/examples/record_road_demo" "$@"
