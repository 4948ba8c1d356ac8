#!/usr/bin/env bash
# The demo: the whole recording road through the camera recorder. A generated moving picture and
# a tone are previewed at 720 x 1280 with beautification, a colour filter and a GIF paster (both
# packages written at run time) and a generated tune as music (3 s of it), recorded as three
# segments at rate 1.5 and finished into one MP4. Each segment ends on the recorder's own recorded
# time, so the file holds 3.0 s on a busy machine too; the program prints each segment's steps
# between picture times, fails on a stall (one step more than 4 times the segment's usual step and
# longer than 0.3 s) and says, without failing, when the machine renders slower than the camera. It
# prints the file's streams, writes a decoded frame next to it as a PNG, checks the paster's colour
# over its rectangle and the filtered pattern around it, and exits non-zero when a check fails. With
# --face the picture stands in for the camera; face stickers need the trained face model, which the
# kit lacks. --stall makes a stall (the render thread held 0.5 s and the next half second's pictures
# lost), to show the check failing.
#   scripts/demo.sh                                writes out/record_road.mp4 and out/record_road.png
#   scripts/demo.sh [--face picture.png] path/to.mp4   another picture, another place
#   scripts/demo.sh --stall                        fails, naming the stall it made
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

BUILD=build
JOBS=$(nproc)
# The build talks only when it fails; the demo prints its own lines, and the kit logs nothing
# at its default level (MIVORA_LOG_LEVEL=info shows the engine's lines).
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
# The long first build is announced; later ones only bring the demo up to date, quietly.
if [ ! -x "$BUILD/examples/record_road_demo" ]; then
  echo "demo: building record_road_demo in $BUILD/ (the first build takes several minutes)"
fi
{ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVORA_BUILD_EXAMPLES=ON &&
  cmake --build "$BUILD" -j "$JOBS" --target record_road_demo; } >"$LOG" 2>&1 || { cat "$LOG"; exit 1; }
ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null} "$BUILD/examples/record_road_demo" --even "$@"
