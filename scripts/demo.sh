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
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target record_demo
"$BUILD/examples/record_demo" "$@"
