#!/usr/bin/env bash
# Checks the kit as an application sees it, from the normal build in build/ (scripts/test.sh):
#  1. installs it into a temporary prefix and checks that only include/mivora, the library, the
#     CMake package and the pkg-config file are there, and that each header compiles on its own;
#  2. builds examples/ out of tree against that prefix, once with find_package(MivoraVideoSDK)
#     and once with pkg-config exactly as the README's "Using the installed kit" writes it, runs
#     each record_demo and reads its file with ffprobe (and checks that the kit printed nothing at
#     its default log level), runs the recording road demo (record_road_demo) built with CMake,
#     and runs each crop_main_queue: a crop task's delegate calls arrive
#     in order on the program's own thread, through the public drain and through the main queue's
#     descriptor in a poll() loop;
#  3. checks that the library's dynamic symbol table holds only what include/mivora declares.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${1:-build}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" -j "$(nproc)" --target MivoraVideoSDK

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null

fail() { echo "package check: $*" >&2; exit 1; }

# 1. What was installed.
[ -d "$PREFIX/include/mivora" ] || fail "include/mivora not installed"
stray=$(cd "$PREFIX/include" && ls -A | grep -vx mivora || true)
[ -z "$stray" ] || fail "installed headers outside include/mivora: $stray"
LIB=$(find "$PREFIX" -name 'libMivoraVideoSDK.so.*.*' -type f | head -1)
[ -n "$LIB" ] || fail "libMivoraVideoSDK.so not installed"
PCDIR=$(dirname "$(find "$PREFIX" -name mivora-video-sdk.pc | head -1)")
[ -f "$PCDIR/mivora-video-sdk.pc" ] || fail "mivora-video-sdk.pc not installed"
find "$PREFIX" -name MivoraVideoSDKConfig.cmake | grep -q . || fail "CMake package not installed"
readelf -d "$LIB" | grep -q 'SONAME.*libMivoraVideoSDK\.so\.[0-9]' || fail "no versioned SONAME"

# Every installed header compiles on its own, with nothing but the installed include folder (the
# headers side by side, one compiler per core).
compile_alone() {
  echo "#include <$1>" | g++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$PREFIX/include" -x c++ - \
    || { echo "package check: $1 does not compile on its own" >&2; return 1; }
}
export -f compile_alone
export PREFIX
(cd "$PREFIX/include" && find mivora -name '*.h' | sort) | xargs -P "$(nproc)" -n 1 bash -c 'compile_alone "$1"' _ \
  || fail "installed headers do not compile on their own"

# 2. Examples out of tree, with CMake and with pkg-config.
# As the README says: only the prefix; CMake gives the programs the library's folder as run path.
cmake -S examples -B "$WORK/examples-cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$WORK/examples-cmake" >/dev/null

# The README's pkg-config lines, run as they stand in a folder holding the program as app.cpp,
# with the README's /opt/mivora replaced by this prefix. The program must start without
# LD_LIBRARY_PATH.
readme_pc=$(sed -n '/^## Using the installed kit/,/^## /p' README.md |
  sed -n '/^    export PKG_CONFIG_PATH=/,/^$/p' | sed -e 's/^    //' -e "s|/opt/mivora|$PREFIX|g")
grep -q '^export PKG_CONFIG_PATH=' <<<"$readme_pc" && grep -q '^g++ ' <<<"$readme_pc" \
  || fail "README: no pkg-config build lines under \"Using the installed kit\""
mkdir -p "$WORK/examples-pc"
for example in record_demo crop_main_queue; do
  dir="$WORK/pc-$example"
  mkdir -p "$dir"
  cp "examples/$example.cpp" "$dir/app.cpp"
  (cd "$dir" && unset PKG_CONFIG_PATH LD_LIBRARY_PATH && bash -euo pipefail -c "$readme_pc") \
    || fail "the README's pkg-config lines do not build $example"
  mv "$dir/app" "$WORK/examples-pc/$example"
done

probe() {  # file entry -> value
  ffprobe -v error -show_entries "$2" -of default=noprint_wrappers=1:nokey=1 "$1"
}
for kind in cmake pc; do
  out="$WORK/demo-$kind.mp4"
  env -u LD_LIBRARY_PATH -u MIVORA_LOG_LEVEL "$WORK/examples-$kind/record_demo" "$out" >"$WORK/demo-$kind.log" 2>&1 \
    || { cat "$WORK/demo-$kind.log"; fail "record_demo ($kind) failed"; }
  if grep -q 'DeDavo-VIV-Idov \[' "$WORK/demo-$kind.log"; then
    cat "$WORK/demo-$kind.log"; fail "record_demo ($kind): the kit logged at its default level"
  fi
  [ "$(probe "$out" stream=codec_name | sort | paste -sd,)" = "aac,h264" ] || fail "demo ($kind): streams are not h264,aac"
  [ "$(probe "$out" stream=width | head -1)x$(probe "$out" stream=height | head -1)" = "640x480" ] \
    || fail "demo ($kind): picture is not 640x480"
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of default=noprint_wrappers=1:nokey=1 "$out")
  [ "$frames" -ge 74 ] && [ "$frames" -le 76 ] || fail "demo ($kind): $frames pictures, 75 expected"
  dur=$(probe "$out" format=duration)
  awk -v d="$dur" 'BEGIN { exit !(d > 2.9 && d < 3.3) }' || fail "demo ($kind): duration $dur, 3 s expected"
  echo "package check: record_demo built with $kind wrote $frames pictures, ${dur}s"
done

# Asked for, the kit's information lines are there.
MIVORA_LOG_LEVEL=info "$WORK/examples-cmake/record_demo" "$WORK/demo-info.mp4" >"$WORK/demo-info.log" 2>&1 \
  || { cat "$WORK/demo-info.log"; fail "record_demo with MIVORA_LOG_LEVEL=info failed"; }
grep -q 'DeDavo-VIV-Idov \[' "$WORK/demo-info.log" || fail "MIVORA_LOG_LEVEL=info: no log line of the kit"
echo "package check: record_demo prints no log line by default, and the kit's lines with MIVORA_LOG_LEVEL=info"

# A crop task of the first recording; its delegate calls through the public drain (run) and through
# the main queue's descriptor in a poll() loop (poll), with each build.
for kind in cmake pc; do
  for mode in run poll; do
    out="$WORK/crop-$kind-$mode.mp4"
    env -u LD_LIBRARY_PATH "$WORK/examples-$kind/crop_main_queue" "$WORK/demo-cmake.mp4" "$out" "$mode" \
      >"$WORK/crop-$kind-$mode.log" 2>&1 || { cat "$WORK/crop-$kind-$mode.log"; fail "crop_main_queue ($kind, $mode) failed"; }
    [ "$(probe "$out" stream=width | head -1)x$(probe "$out" stream=height | head -1)" = "320x240" ] \
      || fail "crop ($kind, $mode): picture is not 320x240"
    dur=$(probe "$out" format=duration)
    awk -v d="$dur" 'BEGIN { exit !(d > 1.8 && d < 2.3) }' || fail "crop ($kind, $mode): duration $dur, 2 s expected"
    echo "package check: crop_main_queue ($kind, $mode): $(tail -1 "$WORK/crop-$kind-$mode.log")"
  done
done

# The recording road through the camera recorder (its own checks: H.264 720 x 1280, 3 s of AAC, a
# decoded frame), built out of tree.
env -u LD_LIBRARY_PATH ALSOFT_DRIVERS=null "$WORK/examples-cmake/record_road_demo" "$WORK/road.mp4" \
  >"$WORK/road.log" 2>&1 || { cat "$WORK/road.log"; fail "record_road_demo failed"; }
echo "package check: record_road_demo wrote $(probe "$WORK/road.mp4" format=duration)s and a decoded frame"

# The segments joined, then dubbed with a one-second window of the first one's sound, looped.
"$WORK/examples-cmake/stitch_dub_demo" "$WORK/dubbed.mp4" "$WORK/demo-pc.mp4" "$WORK/demo-cmake.mp4" \
  "$WORK/demo-pc.mp4" >"$WORK/stitch.log" || { cat "$WORK/stitch.log"; fail "stitch_dub_demo failed"; }
for f in "$WORK/dubbed.mp4.joined.mp4" "$WORK/dubbed.mp4"; do
  [ "$(probe "$f" stream=codec_name | sort | paste -sd,)" = "aac,h264" ] || fail "$(basename "$f"): streams are not h264,aac"
  dur=$(probe "$f" format=duration)
  awk -v d="$dur" 'BEGIN { exit !(d > 5.9 && d < 6.4) }' || fail "$(basename "$f"): duration $dur, 6 s expected"
done
adur=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of default=noprint_wrappers=1:nokey=1 \
  "$WORK/dubbed.mp4")
awk -v d="$adur" 'BEGIN { exit !(d > 5.8) }' || fail "dubbed sound lasts $adur s, not the video's 6 s"
echo "package check: stitch_dub_demo joined two 3 s recordings and dubbed them ($adur s of sound)"

# 3. Exported names. Each defined dynamic symbol, reduced to its name (no "typeinfo for", template
# arguments or parameters), must name a class and member, or a function, declared in the installed
# headers (comments not counted).
decls=$(find "$PREFIX/include/mivora" -name '*.h' -exec sed 's://.*$::' {} + )
declared() { grep -qwF -- "$1" <<<"$decls"; }
bad=0
count=0
while IFS= read -r sym; do
  count=$((count + 1))
  name=$(sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for) //; s/\[abi:[a-z0-9]+\]//g' <<<"$sym")
  while [[ $name == *"<"* ]]; do
    next=$(sed -E 's/<[^<>]*>//g' <<<"$name")
    [ "$next" = "$name" ] && break
    name=$next
  done
  name=${name%%(*}
  name=${name##* }
  IFS=':' read -r -a parts <<<"${name//::/:}"
  n=${#parts[@]}
  last=${parts[$((n - 1))]#\~}
  ok=1
  declared "$last" || ok=0
  if [ "$n" -ge 2 ]; then declared "${parts[$((n - 2))]}" || ok=0; fi
  case "$name" in std::* | boost::* | __* ) ok=0 ;; esac
  if [ $ok -eq 0 ]; then echo "exported but not public: $sym" >&2; bad=1; fi
done < <(nm -DC --defined-only "$LIB" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
nm -DC --defined-only "$LIB" | grep -q 'Wk::decoder::Decoder::decodeWork' && bad=1
[ $bad -eq 0 ] || fail "the library exports names that include/mivora does not declare"
# ... and every function the headers mark MIVORA_EXPORT is there.
# Demangled names of functions returning std::string carry an ABI tag ("name[abi:cxx11]()").
exported=$(nm -DC --defined-only "$LIB" | sed -E 's/\[abi:[a-z0-9]+\]//g')
while IFS= read -r fn; do
  grep -qE "(^| |::)${fn}(\(|$)" <<<"$exported" || { echo "declared but not exported: $fn" >&2; bad=1; }
done < <(find "$PREFIX/include/mivora" -name '*.h' ! -name MivoraExport.h -exec sed 's://.*$::' {} + |
           grep -v -E '(class|struct)[[:space:]]+MIVORA_EXPORT' |
           sed -nE 's/.*MIVORA_EXPORT[^(;{]*[^A-Za-z_0-9]([A-Za-z_][A-Za-z_0-9]*)[[:space:]]*\(.*/\1/p' | sort -u)
[ $bad -eq 0 ] || fail "functions marked MIVORA_EXPORT are missing from the library"
echo "package check: $count exported names, all declared in include/mivora"
