#!/usr/bin/env bash
# Set-up, build and run every test.
#   scripts/test.sh              normal configuration (RelWithDebInfo) in build/
#   scripts/test.sh --sanitize   ASan + UBSan (Debug) in build-asan/
#   scripts/test.sh --tsan       ThreadSanitizer over the threaded suites (TSAN_SUITES) in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

# Suites run under ThreadSanitizer: the service framework, the decoders, the encoder, the
# recorder and dub panels, the platform codec sessions and the dispatch queues, clock and run-loop
# threads (each with threads of its own).
TSAN_SUITES=(test_native_korva test_native_decoder test_native_encoder test_native_panel test_platform_codec
  test_platform_dispatch test_sdk_record)

# CI sets MIVORA_WERROR=ON: a new warning fails the build while the count is zero.
WERROR=(-DMIVORA_WERROR="${MIVORA_WERROR:-OFF}")

if [ "${1:-}" = "--tsan" ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVORA_TSAN=ON -DMIVORA_BUILD_BENCH=OFF \
    -DMIVORA_BUILD_EXAMPLES=OFF "${WERROR[@]}" >/dev/null
  cmake --build build-tsan -j "$(nproc)" --target "${TSAN_SUITES[@]}"
  export MIVORA_FIXTURE_CACHE="${MIVORA_FIXTURE_CACHE:-$(pwd)/build/fixture-cache}"
  export TSAN_OPTIONS="suppressions=$(pwd)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  export ALSOFT_DRIVERS=null
  labels="^($(IFS='|'; echo "${TSAN_SUITES[*]}"))\$"
  # The MV stream tests step the media clock against overlay videos decoded on their own threads
  # and judge how far it got; ThreadSanitizer slows those threads several times over, so their
  # timing checks do not hold there. They run in the normal and sanitizer configurations.
  exec ctest --test-dir build-tsan -j "$(nproc)" --output-on-failure --timeout 600 -L "$labels" -E '^MvStreamTest\.'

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
cmake -S . -B "$BUILD" -G Ninja "${ARGS[@]}" "${WERROR[@]}" >/dev/null
cmake --build "$BUILD" -j "$JOBS"
ctest --test-dir "$BUILD" -j "$JOBS" --output-on-failure --timeout 600
