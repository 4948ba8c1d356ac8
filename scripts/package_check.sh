#!/usr/bin/env bash
# Checks the kit as an application sees it, from the normal build in build/ (scripts/test.sh):
#  1. installs it into a temporary prefix and checks that only include/mivora, the library, the
#     CMake package, the pkg-config file and share/mivora are there, and that each header compiles
#     on its own;
#  2. builds examples/ out of tree against that prefix, once with find_package(MivoraVideoSDK)
#     and once with pkg-config exactly as the README's "Using the installed kit" writes it, runs
#     each record_demo and reads its file with ffprobe (and checks that the kit printed nothing at
#     its default log level), runs the recording road demo (record_road_demo) built with CMake,
#     and runs each crop_main_queue: a crop task's delegate calls arrive
#     in order on the program's own thread, through the public drain and through the main queue's
#     descriptor in a poll() loop; runs the packaged screens through the public screen host
#     (screens_demo: a recording, a picked video cropped by its trim handles, a PNG of each screen
#     with a glyph at every icon slot), and the same screens in an SDL2 window under SDL's offscreen
#     driver, driven by mouse events (screens_window --selftest), a failed finish's alert drawn over
#     the window and clicked away; and a program run from another
#     working directory finds the installed icons and says the package's version;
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

# The installed resources: a program of the installed kit, run from another working directory,
# finds the screens' icons under the prefix's share/mivora with nothing set, without a warning;
# and the library's version is the package's.
[ -f "$PREFIX/share/mivora/image.bundle/back.png" ] || fail "image.bundle not installed under share/mivora"
mkdir -p "$WORK/resources"
cat >"$WORK/resources/app.cpp" <<'EOF'
#include <mivora/MivoraIConfig.h>
#include <mivora/MivoraImage.h>
#include <mivora/MivoraPathManager.h>
#include <mivora/MivoraVideoSDKInfo.h>

#include <cstdio>

int main() {
    auto config = MivoraIConfig::create();
    config->setImageBundleName("image");
    MivoraIConfig::setConfig(config);
    const bool found = MivoraImage::imageNamed("back") != nullptr;
    std::printf("%s\n%s\n", MivoraPathManager::resourceDirectory().c_str(), MivoraVideoSDKInfo::version().c_str());
    return found ? 0 : 1;
}
EOF
(cd "$WORK/resources" && unset PKG_CONFIG_PATH LD_LIBRARY_PATH && bash -euo pipefail -c "$readme_pc") \
  || fail "the resource check does not build"
(cd / && env -u LD_LIBRARY_PATH -u MIVORA_RESOURCE_DIR "$WORK/resources/app") >"$WORK/resources.log" 2>&1 \
  || { cat "$WORK/resources.log"; fail "the installed kit does not find its icons"; }
[ "$(realpath "$(sed -n 1p "$WORK/resources.log")")" = "$(realpath "$PREFIX/share/mivora")" ] \
  || { cat "$WORK/resources.log"; fail "the kit's resource directory is not the prefix's share/mivora"; }
! grep -q 'DeDavo-VIV-Idov \[' "$WORK/resources.log" || { cat "$WORK/resources.log"; fail "the resource check logged"; }
pc_version=$(PKG_CONFIG_PATH="$PCDIR" pkg-config --modversion mivora-video-sdk)
[ "$(sed -n 2p "$WORK/resources.log")" = "$pc_version" ] || fail "the library's version is not the package's ($pc_version)"
echo "package check: the installed kit finds its icons in $PREFIX/share/mivora; version $pc_version"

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
# decoded frame), built out of tree. A segment ends on one of its pictures, up to half a step
# between them from its share, and they come far apart on a small machine: the sound's length is
# checked within 0.3 s, as in the test suite.
env -u LD_LIBRARY_PATH ALSOFT_DRIVERS=null "$WORK/examples-cmake/record_road_demo" --tolerance 0.3 "$WORK/road.mp4" \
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

# A cut from 0.5 s of a source whose picture n is a flat grey of luma 16 + 4n, ten a second: it
# lasts `seconds` (within 0.1 s), and its first picture is the source's picture 5, luma 36 (its
# neighbours 32 and 40). Prints the duration.
check_ramp_cut() {  # program file seconds
  local d luma
  d=$(probe "$2" format=duration)
  awk -v d="$d" -v w="$3" 'BEGIN { exit !(d > w - 0.1 && d < w + 0.1) }' || fail "$1: the cut lasts $d s, $3 s expected"
  luma=$(ffmpeg -v error -i "$2" -vf "crop=2:2:iw/2:ih/2" -pix_fmt yuv420p -frames:v 1 -f rawvideo - |
    od -An -N4 -tu1 | awk '{ for (i = 1; i <= NF; i++) { s += $i; n++ } } END { printf "%d", s / n + 0.5 }')
  [ "$luma" -ge 34 ] && [ "$luma" -le 38 ] || fail "$1: the cut starts at luma $luma, not the source's picture at 0.5 s (36)"
  echo "$d"
}

# The packaged screens from the installed kit (screens_demo, public headers only), run from another
# working directory: a library folder of two videos made here (a 3 s landscape one whose picture n is
# a flat grey of luma 16 + 4n, ten a second; a 2 s portrait one) and a JPEG; record 1.5 s and
# finish; pick the longest video, drag the trim handles to 0.5 s and 2.5 s and crop.
LIBDIR="$WORK/library"
mkdir -p "$LIBDIR" "$WORK/elsewhere"
ffmpeg -v error -f lavfi -i "color=c=black:s=320x180:r=10:d=3,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128" \
  -c:v libx264 -qp 0 -bf 0 -g 10 -pix_fmt yuv420p "$LIBDIR/landscape.mp4"
ffmpeg -v error -f lavfi -i "testsrc=s=180x320:r=25:d=2" -c:v libx264 -pix_fmt yuv420p "$LIBDIR/portrait.mp4"
ffmpeg -v error -f lavfi -i "testsrc=s=320x240:d=1" -frames:v 1 "$LIBDIR/photo.jpg"
SHOTS="$WORK/screens"
(cd "$WORK/elsewhere" && env -u LD_LIBRARY_PATH ALSOFT_DRIVERS=null "$WORK/examples-cmake/screens_demo" "$LIBDIR" "$SHOTS") \
  >"$WORK/screens.log" 2>&1 || { cat "$WORK/screens.log"; fail "screens_demo failed"; }
dur=$(probe "$SHOTS/record.mp4" format=duration)
awk -v d="$dur" 'BEGIN { exit !(d > 0.5 && d < 2.5) }' || fail "screens_demo: the recording lasts $dur s, about 1.5 s expected"
dur=$(check_ramp_cut screens_demo "$SHOTS/cut.mp4" 2.0)
# Every icon slot of a screen's picture shows a glyph: bright (white) pixels over the bar, and the
# recording screen's four top-bar glyphs differ from each other.
icons_bad=0
declare -A looks=()
while read -r png name x y w h; do
  bytes=$(ffmpeg -nostdin -v error -i "$SHOTS/$png" -vf "crop=$w:$h:$x:$y,format=gray" -f rawvideo - | od -An -v -tu1)
  bright=$(awk '{ for (i = 1; i <= NF; i++) if ($i > 180) n++ } END { print n + 0 }' <<<"$bytes")
  if [ "$bright" -lt 12 ]; then echo "package check: $png: no icon at the slot of \"$name\"" >&2; icons_bad=1; fi
  if [ "$png" = record.png ]; then
    sum=$(md5sum <<<"$bytes" | cut -d' ' -f1)
    [ -z "${looks[$sum]:-}" ] || { echo "package check: $png: \"$name\" looks like \"${looks[$sum]}\"" >&2; icons_bad=1; }
    looks[$sum]=$name
  fi
done <"$SHOTS/slots.txt"
[ "$(grep -c '^record.png ' "$SHOTS/slots.txt")" -eq 4 ] || { echo "package check: record.png: not four top-bar slots" >&2; icons_bad=1; }
[ $icons_bad -eq 0 ] || fail "screens_demo: the screens' pictures miss icons"
echo "package check: screens_demo recorded, then cut ${dur}s of the picked video from 0.5 s (PNGs of three screens)"

# The packaged screens in a window (screens_window, the one program that links SDL2), under SDL's
# offscreen video driver: its self-test pushes mouse events into SDL's event queue, where a person's
# clicks arrive, and plays a session: record 1.5 s and finish into a place a folder has taken (the
# finish fails and its alert shows over the window), click the alert's button, free the place and
# finish again, open the library (a 3.5 s landscape
# video whose picture n is a flat grey of luma 16 + 4n, ten a second, and a JPEG), pick the video,
# drag each trim handle 0.5 s inwards (49 points, a whole number of the window's pixels) and crop.
# It runs here, once, against the installed kit (the test runs build no examples).
[ -x "$WORK/examples-cmake/screens_window" ] || fail "screens_window was not built: is SDL2 (libsdl2-dev) installed? (scripts/setup.sh)"
WINLIB="$WORK/window-library"
WINOUT="$WORK/window"
mkdir -p "$WINLIB"
ffmpeg -v error -f lavfi -i "color=c=black:s=320x180:r=10:d=3.5,format=yuv420p,geq=lum='16+4*N':cb=128:cr=128" \
  -f lavfi -i "sine=f=440:d=3.5" -c:v libx264 -qp 0 -bf 0 -g 10 -pix_fmt yuv420p -c:a aac -shortest "$WINLIB/clip.mp4"
ffmpeg -v error -f lavfi -i "testsrc=s=320x240:d=1" -frames:v 1 "$WINLIB/photo.jpg"
(cd "$WORK/elsewhere" && env -u LD_LIBRARY_PATH SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null \
  "$WORK/examples-cmake/screens_window" --selftest --out "$WINOUT" --shots "$WINOUT/shots" "$WINLIB") \
  >"$WORK/window.log" 2>&1 || { cat "$WORK/window.log"; fail "screens_window's self-test failed"; }
for f in record-1 cut-1; do
  [ "$(probe "$WINOUT/$f.mp4" stream=codec_name | sort | paste -sd,)" = "aac,h264" ] || fail "screens_window: $f.mp4 is not h264,aac"
  [ "$(probe "$WINOUT/$f.mp4" stream=width | head -1)x$(probe "$WINOUT/$f.mp4" stream=height | head -1)" = "540x720" ] \
    || fail "screens_window: $f.mp4 is not 540x720"
done
# A busy machine starts the camera's pictures late and stops the segment late: 1.5 s within 0.5 to 3 s.
dur=$(probe "$WINOUT/record-1.mp4" format=duration)
awk -v d="$dur" 'BEGIN { exit !(d > 0.5 && d < 3.0) }' || fail "screens_window: the recording lasts $dur s, about 1.5 s expected"
cut=$(check_ramp_cut screens_window "$WINOUT/cut-1.mp4" 2.5)
for png in record alert picker crop; do
  [ "$(probe "$WINOUT/shots/$png.png" stream=width)x$(probe "$WINOUT/shots/$png.png" stream=height)" = "750x1334" ] \
    || fail "screens_window: no 750x1334 picture of the $png screen"
done
# The pictures were taken once the thumbnails had come: both cells of the picker's first row (the
# JPEG and the video, 90.75 points square, 4 apart, from 64 points down, at 2 pixels a point) differ
# from the empty screen, and the crop strip's thumbnails (46.875 points each) grow brighter from the
# second to the seventh, as the video does.
gray() {  # png x y w h -> the pixels of that area in grey, one a line
  ffmpeg -nostdin -v error -i "$1" -vf "crop=$4:$5:$2:$3,format=gray" -f rawvideo - | od -An -v -tu1 | tr -s ' ' '\n' | awk NF
}
backdrop=$(gray "$WINOUT/shots/picker.png" 700 1200 1 1)
for x in 0 190; do
  mean=$(gray "$WINOUT/shots/picker.png" $x 128 181 181 | awk '{ s += $1 } END { print int(s / NR) }')
  [ $(( mean > backdrop ? mean - backdrop : backdrop - mean )) -gt 8 ] \
    || fail "screens_window: picker.png shows no thumbnail in the cell at x=$x px (mean grey $mean, the screen's $backdrop)"
done
slots=$(gray "$WINOUT/shots/crop.png" 0 1208 750 1 | awk '{ v[NR - 1] = $1 } END { for (k = 1; k <= 6; k++) printf "%d ", v[int((k + 0.5) * 93.75)] }')
awk '{ for (i = 2; i <= NF; i++) if ($i <= $(i - 1)) exit 1 }' <<<"$slots" \
  || fail "screens_window: crop.png shows the trim strip before its thumbnails came (greys $slots)"
# The alert over the window: its box (270 points wide, centred: from 52 points, 104 pixels) is
# near-white down its left margin for at least 60 points, and the window's top bar beside it shows
# at 60 % of its colour in record.png (the bar does not change).
box_rows=$(gray "$WINOUT/shots/alert.png" 116 0 1 1334 | awk '$1 >= 240 { n++ } END { print n + 0 }')
[ "$box_rows" -ge 120 ] || fail "screens_window: alert.png shows no alert box ($box_rows near-white rows down its margin)"
bar=$(gray "$WINOUT/shots/record.png" 300 20 1 1)
dimmed=$(gray "$WINOUT/shots/alert.png" 300 20 1 1)
awk -v b="$bar" -v d="$dimmed" 'BEGIN { exit !(b > 20 && d > b * 0.6 - 3 && d < b * 0.6 + 3) }' \
  || fail "screens_window: alert.png does not dim the window (grey $dimmed where record.png has $bar)"
echo "package check: screens_window (offscreen, mouse events) showed a failed finish's alert over the dimmed window and a click took it away"
echo "package check: screens_window (offscreen, mouse events) recorded ${dur}s, cut ${cut}s of the picked video from 0.5 s"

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
