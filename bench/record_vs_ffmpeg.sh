#!/usr/bin/env bash
# Records 300 frames of 1280x720 BGRA through the recorder entry functions and through
# `ffmpeg ... -c:v libx264` with the same preset, profile, key-frame interval and bit rate, in one
# run, and prints the frames-per-second ratio (recorder / ffmpeg) and both peak memories.
#   bench/record_vs_ffmpeg.sh            builds in build/ (BUILD=dir to change)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j 4 --target record_bench
"$BUILD/bench/record_bench" --benchmark_counters_tabular=true 2>/dev/null | grep -v "^DeDavo"
