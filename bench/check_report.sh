#!/usr/bin/env bash
# check_report.sh [REPETITIONS]: what `check --report` (and --csv, --summary-json) costs over
# bench case 6's archive (the corpus files tiffdump reads, copied 25 times, about 6,200 files):
# wall time and peak memory (ru_maxrss, GNU time) of `check -r` with and without the report,
# serially and with -j N, run alternating, medians. MORVANE_BENCH_FILES=N adds a tree of N
# files made of hard links to the same files (a million: MORVANE_BENCH_FILES=1000000), run once
# with -q --report --csv, for the memory a huge run takes. With chromium and python3-websocket
# at hand, the pages are then loaded in it (bench/report_load.py: load, sorts, filters).
# Uses build/bin/morvane (MORVANE=... names another). Prints a Markdown table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
morvane=${MORVANE:-$root/build/bin/morvane}
reps=${1:-7}
corpus=${MORVANE_CORPUS:-$root/../shared/corpus}
jobs=${MORVANE_BENCH_JOBS:-$(nproc)}
[ -d "$corpus" ] || { echo "check_report.sh: no corpus at $corpus (MORVANE_CORPUS)" >&2; exit 1; }
[ -x "$morvane" ] || { echo "check_report.sh: $morvane not built" >&2; exit 1; }
command -v tiffdump >/dev/null || { echo "check_report.sh: tiffdump not found" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "check_report.sh: GNU time not found (package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
# Case 6's archive.
source "$root/bench/case6.sh"
make_case6 "$corpus" "$work"
count=$(find "$work/archive" -type f | wc -l)

# timed LABEL COMMAND...: one run, "seconds peak_kib" appended to $work/LABEL.
timed() {
  local label=$1
  shift
  # Wall time to the microsecond from bash (GNU time's %e has 10 ms steps), peak from GNU time.
  local start=$EPOCHREALTIME
  /usr/bin/time -f "%M" -o "$work/time.out" "$@" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }') $(tail -n 1 "$work/time.out")" \
    >>"$work/$label"
}
median() {
  sort -g -k"$2" "$work/$1" | awk -v column="$2" '{ v[NR] = $column }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

labels=(plain report all quiet plain_j report_j all_j quiet_j)
declare -A commands=(
  [plain]="check -r A"
  [report]="check -r A --report R"
  [all]="check -r A --report R --csv C --summary-json S"
  [quiet]="check -r -q A --report R"
  [plain_j]="check -r -j $jobs A"
  [report_j]="check -r -j $jobs A --report R"
  [all_j]="check -r -j $jobs A --report R --csv C --summary-json S"
  [quiet_j]="check -r -q -j $jobs A --report R"
)
run() {
  local words=()
  for word in ${commands[$1]}; do
    case $word in
      A) words+=("$work/archive") ;;
      R) words+=("$work/report.html") ;;
      C) words+=("$work/files.csv") ;;
      S) words+=("$work/summary.json") ;;
      *) words+=("$word") ;;
    esac
  done
  timed "$1" "$morvane" "${words[@]}"
}
for ((rep = 0; rep < reps; ++rep)); do
  for ((i = 0; i < ${#labels[@]}; ++i)); do
    run "${labels[(i + rep) % ${#labels[@]}]}"
  done
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "$count files ($(du -sh "$work/archive" | cut -f1)), median of $reps alternating runs;" \
  "report page $(stat -c %s "$work/report.html") bytes"
echo
echo "| command | median s | peak MiB | vs check -r alike |"
echo "|---|---|---|---|"
for label in "${labels[@]}"; do
  base=plain
  [[ $label == *_j ]] && base=plain_j
  s=$(median "$label" 1)
  kib=$(median "$label" 2)
  printf '| morvane %s | %.3f | %.1f | %.2f |\n' "${commands[$label]}" "$s" \
    "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$s" -v b="$(median "$base" 1)" 'BEGIN { print a / b }')"
done

if [ -n "${MORVANE_BENCH_FILES:-}" ]; then
  # Hard links to case 6's archive, copy after copy (cp -al): N names or a few more, the disk
  # holds the files once.
  want=$MORVANE_BENCH_FILES
  made=0
  copy=0
  mkdir -p "$work/huge"
  while [ "$made" -lt "$want" ]; do
    cp -al "$work/archive" "$(printf '%s/huge/%04d' "$work" "$copy")"
    made=$((made + count))
    copy=$((copy + 1))
  done
  for label in huge_plain huge_report; do rm -f "$work/$label"; done
  timed huge_plain "$morvane" check -r -q -j "$jobs" "$work/huge"
  timed huge_report "$morvane" check -r -q -j "$jobs" "$work/huge" --report "$work/huge.html" \
    --csv "$work/huge.csv"
  echo
  for label in huge_plain huge_report; do
    read -r s kib <"$work/$label"
    printf '%d files (hard links), %s: %.2f s, peak %.1f MiB\n' "$made" \
      "$([ $label = huge_plain ] && echo "check -r -q -j $jobs" || echo "check -r -q -j $jobs --report --csv")" \
      "$s" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')"
  done
  printf 'page %d bytes, CSV %d bytes\n' "$(stat -c %s "$work/huge.html")" "$(stat -c %s "$work/huge.csv")"
fi

# The pages in a browser, when there is one.
if command -v chromium >/dev/null && /usr/bin/python3 -c 'import websocket' 2>/dev/null; then
  pages=("$work/report.html")
  [ -n "${MORVANE_BENCH_FILES:-}" ] && pages+=("$work/huge.html")
  echo
  /usr/bin/python3 "$root/bench/report_load.py" "${pages[@]}" | sed "s#$work/##"
fi
