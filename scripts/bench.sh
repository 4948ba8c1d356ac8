#!/usr/bin/env bash
# Builds the benchmarks, runs each (once, or N times with --repeat N) and prints one table of
# every road they measure: this kit, the reference, the ratio, the goal, whether it is met, and
# the peak memory where the benchmark measures it. Each benchmark's own output is kept whole in
# the log folder (one file per run); the table is made from the "BENCH road=..." line each
# benchmark prints per road (tests/support/BenchSummary.h). With repeats, every figure of a road
# is the median of its runs and the goal is judged on the median ratio.
#   scripts/bench.sh                     every benchmark once, build in build/
#   scripts/bench.sh --repeat 3          every benchmark three times, medians
#   scripts/bench.sh mix_bench record_bench   only these
# Environment: BUILD (build folder, default build), JOBS (build jobs, default 3), LOGS (log
# folder, default $BUILD/bench-logs).
set -euo pipefail
cd "$(dirname "$0")/.."

REPEAT=1
BENCHES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --repeat)
      REPEAT=${2:?--repeat needs a number}
      shift 2
      ;;
    --repeat=*)
      REPEAT=${1#--repeat=}
      shift
      ;;
    -h | --help)
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    -*)
      echo "unknown option $1" >&2
      exit 2
      ;;
    *)
      BENCHES+=("${1%.cpp}")
      shift
      ;;
  esac
done
case "$REPEAT" in
  '' | *[!0-9]* | 0)
    echo "--repeat needs a positive number" >&2
    exit 2
    ;;
esac

BUILD=${BUILD:-build}
JOBS=${JOBS:-3}
LOGS=${LOGS:-$BUILD/bench-logs}
if [ ${#BENCHES[@]} -eq 0 ]; then
  for f in bench/*_bench.cpp; do BENCHES+=("$(basename "$f" .cpp)"); done
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIVORA_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${BENCHES[@]}"

mkdir -p "$LOGS"
LINES="$LOGS/bench-lines.txt"
: >"$LINES"
FAILED=()
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
for b in "${BENCHES[@]}"; do
  for r in $(seq 1 "$REPEAT"); do
    log="$LOGS/$b.$r.txt"
    echo "running $b ($r of $REPEAT), output in $log" >&2
    if ! "$BUILD/bench/$b" --benchmark_color=false >"$log" 2>&1; then
      FAILED+=("$b (run $r)")
    fi
    # The road lines of this run, each with its run number.
    grep '^BENCH ' "$log" | sed "s/^BENCH /run=$r bench=$b /" >>"$LINES" || true
  done
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

# The value of key $1 in the road line $2 ("" when absent).
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p" | head -n1; }
# The median of the numbers on standard input ("" for none).
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

ROADS=$(sed -n 's/.* road=\([^ ]*\).*/\1/p' "$LINES" | awk '!seen[$0]++')
printf '\n%-34s %12s %12s %-11s %8s %8s %-4s %10s %10s %s\n' road kit reference unit ratio goal met kit_MiB ref_MiB runs
MET=0
MISSED=0
for road in $ROADS; do
  lines=$(grep " road=$road " "$LINES")
  first=$(head -n1 <<<"$lines")
  med() { while read -r l; do field "$1" "$l"; done <<<"$lines" | { grep -v '^$' || true; } | median; }
  kit=$(med kit)
  ref=$(med ref)
  ratio=$(med ratio)
  kitPeak=$(med kit_peak_MiB)
  refPeak=$(med ref_peak_MiB)
  unit=$(field unit "$first")
  goal=$(field goal "$first")
  runs=$(wc -l <<<"$lines")
  met=-
  case "$goal" in
    '>='*) met=$(awk -v r="$ratio" -v g="${goal#>=}" 'BEGIN { print (r >= g ? "yes" : "no") }') ;;
    '<='*) met=$(awk -v r="$ratio" -v g="${goal#<=}" 'BEGIN { print (r <= g ? "yes" : "no") }') ;;
  esac
  if [ "$met" = yes ]; then MET=$((MET + 1)); fi
  if [ "$met" = no ]; then MISSED=$((MISSED + 1)); fi
  printf '%-34s %12s %12s %-11s %8s %8s %-4s %10s %10s %s\n' "$road" "$kit" "$ref" "$unit" "$ratio" "$goal" "$met" \
    "${kitPeak:--}" "${refPeak:--}" "$runs"
done
echo
echo "goals met: $MET, missed: $MISSED; load average before $LOAD_BEFORE, after $LOAD_AFTER; $(nproc) cores"
echo "each benchmark's own output: $LOGS/<benchmark>.<run>.txt"
if [ ${#FAILED[@]} -gt 0 ]; then
  echo "benchmarks that failed: ${FAILED[*]}" >&2
  exit 1
fi
