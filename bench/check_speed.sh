#!/usr/bin/env bash
# check_speed.sh [REPETITIONS]: `morvane check` over bench case 6's archive (the corpus files
# tiffdump reads, copied 25 times, about 6,200 files), side by side, run alternating, medians
# (checkit_tiff REPETITIONS times, default 5; each `morvane check` 5 times as often):
#   - `check -r` serially, this build beside an older one (MORVANE_BASE=/path/to/morvane);
#   - `checkit_tiff -q -d` with its TIFF 6.0 baseline example policy beside
#     `check --profile baseline -r`, both over one flat directory of hard links to the archive
#     (checkit_tiff's -d does not descend).
# Uses build/bin/morvane (MORVANE=... names another). Prints a Markdown table and the load.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
morvane=${MORVANE:-$root/build/bin/morvane}
base=${MORVANE_BASE:-}
reps=${1:-5}
corpus=${MORVANE_CORPUS:-$root/../shared/corpus}
config=/usr/share/checkit_tiff/example_configs/cit_tiff6_baseline_SLUB.cfg
[ -d "$corpus" ] || { echo "check_speed.sh: no corpus at $corpus (MORVANE_CORPUS)" >&2; exit 1; }
[ -x "$morvane" ] || { echo "check_speed.sh: $morvane not built" >&2; exit 1; }
[ -z "$base" ] || [ -x "$base" ] || { echo "check_speed.sh: $base not built" >&2; exit 1; }
command -v tiffdump >/dev/null || { echo "check_speed.sh: tiffdump not found" >&2; exit 1; }
checkit=1
if ! command -v checkit_tiff >/dev/null || [ ! -f "$config" ]; then
  echo "check_speed.sh: checkit_tiff or its example policy missing (checkit-tiff): left out" >&2
  checkit=0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
# Case 6's archive, and the same files once more as links in one folder.
source "$root/bench/case6.sh"
make_case6 "$corpus" "$work" flat
count=$(find "$work/archive" -type f | wc -l)
bytes=$(du -sb "$work/archive" | cut -f1)

# timed LABEL COMMAND...: one run, its wall seconds appended to $work/LABEL.LOG; the status of
# a checker that found faults (1) is its answer, not a failure.
timed() {
  local label=$1
  shift
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/$label.err" || true
  local end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >>"$work/$label.log"
}
median() {
  sort -g "$work/$1.log" | awk '{ v[NR] = $1 }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

labels=(now)
[ -n "$base" ] && labels+=(base)
labels+=(baseline)
[ "$checkit" = 1 ] && labels+=(checkit)
run() {
  case $1 in
    now) timed now "$morvane" check -r "$work/archive" ;;
    base) timed base "$base" check -r "$work/archive" ;;
    baseline) timed baseline "$morvane" check --profile baseline -r "$work/flat" ;;
    checkit) timed checkit checkit_tiff -q -d "$config" "$work/flat" ;;
  esac
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date -u +%H:%M)
for ((rep = 0; rep < 5 * reps; ++rep)); do
  # Each repetition starts with the next command, so none always runs first; checkit_tiff,
  # a hundred times slower, runs in one repetition of five.
  for ((i = 0; i < ${#labels[@]}; ++i)); do
    label=${labels[(i + rep) % ${#labels[@]}]}
    [ "$label" = checkit ] && ((rep % 5 != 0)) && continue
    run "$label"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

ms() { awk -v s="$1" 'BEGIN { printf "%.0f\n", s * 1000 }'; }
echo "$count files, $bytes bytes; $((5 * reps)) runs of each check, $reps of checkit_tiff, alternating, $started to $(date -u +%H:%M) UTC;" \
  "load average before $load_before, after $load_after"
echo
echo "| command | runs | median | fastest to slowest |"
echo "|---|---|---|---|"
for label in "${labels[@]}"; do
  case $label in
    now) what="\`check -r\` (this build)" ;;
    base) what="\`check -r\` ($base)" ;;
    baseline) what="\`check --profile baseline -r flat\`" ;;
    checkit) what="\`checkit_tiff -q -d cit_tiff6_baseline_SLUB.cfg flat\`" ;;
  esac
  runs=$(wc -l <"$work/$label.log")
  fastest=$(sort -g "$work/$label.log" | head -n 1)
  slowest=$(sort -g "$work/$label.log" | tail -n 1)
  echo "| $what | $runs | $(ms "$(median "$label")") ms | $(ms "$fastest") to $(ms "$slowest") ms |"
done
echo
if [ -n "$base" ]; then
  awk -v a="$(median now)" -v b="$(median base)" \
    'BEGIN { printf "check -r, this build / base: %.2fx\n", a / b }'
fi
if [ "$checkit" = 1 ]; then
  awk -v a="$(median checkit)" -v b="$(median baseline)" \
    'BEGIN { printf "checkit_tiff / check --profile baseline: %.1fx\n", a / b }'
fi
