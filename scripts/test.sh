#!/usr/bin/env bash
# Set-up, build and run every test.
#   scripts/test.sh              normal configuration (RelWithDebInfo) in build/
#   scripts/test.sh --sanitize   ASan + UBSan (Debug) in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer over the service framework's tests in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

if [ "${1:-}" = "--tsan" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVORA_TSAN=ON -DMIVORA_BUILD_BENCH=OFF \
    -DMIVORA_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build build-tsan -j "$(nproc)" --target test_native_korva
  TSAN_OPTIONS="suppressions=$(pwd)/tests/native/korva/tsan.supp" exec build-tsan/tests/test_native_korva
fi

BUILD=build
ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  BUILD=build-asan
  ARGS=(-DCMAKE_BUILD_TYPE=Debug -DMIVORA_SANITIZE=ON -DMIVORA_BUILD_BENCH=OFF)
fi

JOBS=$(nproc)
# Media fixtures made at test time are shared by every configuration.
export MIVORA_FIXTURE_CACHE="${MIVORA_FIXTURE_CACHE:-$(pwd)/build/fixture-cache}"
cmake -S . -B "$BUILD" -G Ninja "${ARGS[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600
