#!/usr/bin/env bash
# The demo: records three seconds of a generated moving picture and a tone into an MP4 through
# the native recorder, then reads the file back and prints what it holds.
#   scripts/demo.sh               writes out/demo.mp4
#   scripts/demo.sh path/to.mp4   writes there instead
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

BUILD=build
JOBS=$(nproc)
# The build talks only when it fails; the demo prints its own lines, and the kit logs nothing
# at its default level (MIVORA_LOG_LEVEL=info shows the engine's lines).
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT
echo "demo: building record_demo in $BUILD/ (the first build takes several minutes)"
{ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
  cmake --build "$BUILD" -j "$JOBS" --target record_demo; } >"$LOG" 2>&1 || { cat "$LOG"; exit 1; }
"$BUILD/examples/record_demo" "$@"
