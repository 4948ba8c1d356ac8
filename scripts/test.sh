#!/usr/bin/env bash
# Set-up, build and run every test.
#   scripts/test.sh              normal configuration (RelWithDebInfo) in build/
#   scripts/test.sh --sanitize   the suites again, linked with the library built under ASan + UBSan
#                                (-O1, assertions on), in build/ (programs <suite>_asan)
#   scripts/test.sh --tsan       ThreadSanitizer over the threaded suites (TSAN_SUITES) in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

"$(pwd)/scripts/setup.sh"

# Suites run whole under ThreadSanitizer: every suite whose code starts threads or is called from
# several at once. Service framework, decoders, encoder, codec sessions; the recorder, dub, audio
# and preview panels with the MV streams; the transcoder's filter thread; mixing engine and
# speaker; buffer queues, log and error reporting; dispatch queues, pixel-buffer pool,
# semaphores, GL contexts per thread, asset export, HTTP client; the SDK's crop tasks (global
# queue, main-queue delegate calls), telemetry, error logger, text drawing on several threads;
# device-motion updates and the face stickers they feed; the capture session's producer and
# output queues; the render thread; the on-screen view's thread; the clip manager's usage events;
# the media recorder and audio panel (encoder and mixing threads), and segments recorded through
# the camera, the render thread and the media recorder; the music player, crop and dub (mixing
# thread, transcode job threads, a cut blocking one thread while another drains).
TSAN_SUITES=(
  test_native_korva test_native_decoder test_native_encoder test_platform_codec
  test_native_panel test_native_panel_transcode test_native_dj test_native_speaker test_native_common
  test_platform_dispatch test_platform_media test_platform_sync test_platform_gl test_platform_asset
  test_platform_net
  test_sdk_media test_sdk_media_gl test_sdk_support test_sdk_text
  test_platform_motion test_sdk_record_face test_platform_capture
  test_sdk_record test_sdk_clips test_sdk_record_view test_sdk_recorder
  test_sdk_record_segment test_sdk_music test_sdk_irecorder
)
# Suites of which only the threaded tests run under ThreadSanitizer ("suite=GoogleTest filter"):
# the rest of them is single-threaded and many times slower there, so it runs in the other
# configurations.
TSAN_THREADED_TESTS=(
  # render engine: operations posted from other threads, per-thread shader caches and contexts,
  # video textures fed by producer threads
  'test_native_render=CanvasTest.OperationsPostedFromOtherThreads*:RenderFacadeTest.PostingNeverWaits*:OperationStack.ManyThreads*:ShaderCacheTest.SkinSmoothing*:ShaderCacheTest.GetReturnsTheSameProgramPerThread*:ShaderCacheThreads.*:VideoPacing.WithoutRealTime*:VideoViewThread.*:ViewThreads.*'
  # muxer: writers on two threads
  'test_native_muxer=MuxerRecord.WritersTakeTurns*:MuxerRecord.ManyWritersOnTwoThreads*'
  # face engine: engines on several threads share the process-wide state
  'test_face=FaceEngine.EnginesOnTwoThreads*'
  # project model: effect ids taken on several threads
  'test_sdk_project=EffectId.IdsAreUniqueAcrossThreads*'
  # view tree: notifications posted from several threads, the real clock waking the main queue
  'test_platform_ui=NotificationCenter.PostsFromSeveralThreads*:MainLoopRealClock.*'
  # progress HUD: work on the global queue, its clean-up on the main one
  'test_sdk_hud=HudTest.QueueForm*'
  # crop screen: thumbnails handed from the generator's queue to the main queue, the player's
  # probe, a screen dropped while they run
  'test_sdk_ui_crop=CropTrimStrip.EightThumbnails*:CropScreen.DroppedWhile*:CropScreen.ReportedError*'
  # photo library and picker: requests, saves and access answered on the library's queue, the
  # slow-motion export's thread, pictures handed to the main queue, a HEIC grid's tiles decoded
  # side by side, grids and JPEGs decoded on several threads at once; the picker's roll read and its
  # thumbnails decoded on the global queue, cancelled as cells leave or the screen goes
  'test_platform_photos=PhotoLibraryTest.ImageRequests*:PhotoLibraryTest.Saves*:PhotoLibraryTest.Authorization*:PhotoLibraryTest.Unreadable*:PhoneHeic.GridsShowAs*:PhoneHeic.GridsDecodedOnSeveralThreads*:PhotoLibraryTest.JpegsDecodedOnManyThreads*:ColourProfiles.DecodedOnManyThreads*'
  'test_sdk_ui_photos=PhotoManagerTest.SlowMotion*:PhotoManagerTest.Saves*:PhotoManagerTest.Access*:PhotoManagerTest.Pictures*:PickerViews.ReusedCell*:PickerScreen.FirstGrant*:PickerScreen.HundredsOfPhotos*:PickerScreen.FolderChangedWhile*:PickerScreen.DroppedWhile*'
  # recording screen: recorder callbacks hopping to the main queue, an audio error raised on
  # another thread, a screen dropped while its recorder records or finishes; its camera started
  # and stopped on the session queue while the screen is shown, covered and let go
  'test_sdk_ui_record=RecordScreen.AnAudioErrorFromAnotherThread*:RecordScreen.LeavingTheForeground*:RecordScreen.AStartWhileStopping*:RecordScreen.TheScreenGoingAway*:ScreenCamera.*'
  # packaged screens' facade: a crop from its picker ends on the task's threads while the
  # application lets its delegate go
  'test_sdk_ui_photos=Facade.DelegateGoneMidCrop*'
)

# Tests of the whole suites above that check what lands on disk (an output that cannot be
# written, a damaged clip, a writer killed mid-write, a huge paster drawn into a segment), not
# how threads meet: their threads are the ones the suites' other tests run under
# ThreadSanitizer, so they run in the other configurations only ("suite=GoogleTest filter" of the
# tests left out).
TSAN_FILE_OUTCOME_TESTS=(
  'test_sdk_irecorder=Outputs/FinishOutputTest.*:Rates/FinishSyncTest.*:Turns/FinishTurnTest.*:Damages/FinishDamagedClipTest.*:Writers/KilledWriter.*:KilledRecording.*:HugePasterTest.*:FinishReencodeTest.*:MusicBedTest.*:LateFirstPicture.*'
  'test_sdk_media=Roads/CropUnwritableOutput.*:CropPictureTest.*:Files/SoundTrackChoice.*:Files/CropToolFiles.*:Inputs/CropColour.*'
  'test_platform_asset=ExportSessionCutEnd.*'
  'test_sdk_clips=Failures/VideoStitchUnwritableOutput.*'
  'test_sdk_music=CropContainers.*:CropTiming.*'
  'test_native_panel=VideoDubTiming.*:VideoDubOtherTools.*:MusicBed.*'
  'test_native_panel_transcode=Ranges/TranscodeSyncCrop.*:Joins/TranscodeSyncJoin.*:TranscodeSyncTone.*'
)

# CI sets MIVORA_WERROR=ON: a new warning fails the build while the count is zero.
WERROR=(-DMIVORA_WERROR="${MIVORA_WERROR:-OFF}")

if [ "${1:-}" = "--tsan" ]; then
  targets=("${TSAN_SUITES[@]}")
  for entry in "${TSAN_THREADED_TESTS[@]}"; do targets+=("${entry%%=*}"); done
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIVORA_TSAN=ON -DMIVORA_BUILD_BENCH=OFF \
    -DMIVORA_BUILD_EXAMPLES=OFF "${WERROR[@]}" >/dev/null
  cmake --build build-tsan -j "$(nproc)" --target "${targets[@]}"
  export MIVORA_FIXTURE_CACHE="${MIVORA_FIXTURE_CACHE:-$(pwd)/build/fixture-cache}"
  export TSAN_OPTIONS="suppressions=$(pwd)/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
  export ALSOFT_DRIVERS=null
  export MALLOC_PERTURB_=${MALLOC_PERTURB_:-165}
  run=(ctest --test-dir build-tsan -j "$(nproc)" --output-on-failure --timeout 600 --no-tests=error)
  status=0
  labels="^($(IFS='|'; echo "${TSAN_SUITES[*]}"))\$"
  # The whole suites, less their file-outcome tests. Each left-out pattern names a whole test
  # suite ("Suite.*") of its own program and of no other.
  left_out=""
  for entry in "${TSAN_FILE_OUTCOME_TESTS[@]}"; do left_out+="${left_out:+:}${entry#*=}"; done
  for suite in "${TSAN_SUITES[@]}"; do
    heads=$("build-tsan/tests/$suite" --gtest_list_tests | grep -v '^ ')
    for entry in "${TSAN_FILE_OUTCOME_TESTS[@]}"; do
      IFS=: read -ra patterns <<<"${entry#*=}"
      for pattern in "${patterns[@]}"; do
        if grep -qFx "${pattern%\*}" <<<"$heads"; then
          [ "${entry%%=*}" = "$suite" ] || { echo "the left-out $pattern matches tests of $suite" >&2; status=1; }
        elif [ "${entry%%=*}" = "$suite" ]; then
          echo "no test of $suite matches the left-out $pattern" >&2
          status=1
        fi
      done
    done
  done
  GTEST_FILTER="-$left_out" "${run[@]}" -L "$labels" || status=1
  # The threaded tests run in one pass: every program gets the union of the filters (GoogleTest
  # reads GTEST_FILTER), and its shards run beside the other suites'. A filter that matches no test
  # fails the run (a renamed test is not lost), and so does one that would pick another suite's
  # tests as well.
  union="" suites=""
  declare -A own=()
  for entry in "${TSAN_THREADED_TESTS[@]}"; do
    suite=${entry%%=*} filter=${entry#*=}
    union+="${union:+:}$filter"
    own[$suite]+="${own[$suite]:+:}$filter"
    listed=$(GTEST_FILTER="$filter" "build-tsan/tests/$suite" --gtest_list_tests)
    if ! grep -q '^  ' <<<"$listed"; then
      echo "no test of $suite matches $filter" >&2
      status=1
    fi
  done
  for suite in "${!own[@]}"; do
    suites+="${suites:+|}$suite"
    if [ "$(GTEST_FILTER="${own[$suite]}" "build-tsan/tests/$suite" --gtest_list_tests)" != \
         "$(GTEST_FILTER="$union" "build-tsan/tests/$suite" --gtest_list_tests)" ]; then
      echo "another suite's threaded filter picks tests of $suite" >&2
      status=1
    fi
  done
  GTEST_FILTER="$union" "${run[@]}" -L "^($suites)\$" || status=1
  exit "$status"
fi

# The benchmarks are built where they run (scripts/bench.sh), and the examples by the package
# check (scripts/package_check.sh) against the installed kit, not for the tests.
# The library carries line tables only (-g1): a failing test and the sanitizers' reports need no
# more, and full debug information at -O2 costs a fifth of the library's build.
ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVORA_BUILD_BENCH=OFF -DMIVORA_BUILD_EXAMPLES=OFF
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The sanitized suites share the plain ones' objects and link them with the library built under
# the sanitizers: both live in build/, and ctest tells them apart by the label asan.
SANITIZE=OFF
LABELS=(-LE '^asan$')
if [ "${1:-}" = "--sanitize" ]; then
  SANITIZE=ON
  LABELS=(-L '^asan$')
fi

JOBS=$(nproc)
# glibc fills freed and fresh heap memory with this byte pattern, so that a test or the library
# reading memory freed or never written (GL reading client memory included) meets garbage rather
# than the old contents. Under AddressSanitizer its own allocator ignores the variable.
export MALLOC_PERTURB_=${MALLOC_PERTURB_:-165}
# Media fixtures made at test time are shared by every configuration.
export MIVORA_FIXTURE_CACHE="${MIVORA_FIXTURE_CACHE:-$(pwd)/build/fixture-cache}"
cmake -S . -B build -G Ninja "${ARGS[@]}" -DMIVORA_SANITIZE="$SANITIZE" "${WERROR[@]}" >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 600 --no-tests=error "${LABELS[@]}"
