#!/usr/bin/env bash
# compare_structure.sh: `morvane inspect --json` side by side with tiffdump.
#
#   bash bench/compare_structure.sh [REPETITIONS]      (default 7, at least 5)
#
# Uses the Release build and the inputs of bench/compare.sh (build-bench/, or
# MORVANE_BENCH_BUILD), and its timer: median wall time, CPU time (user and system) and peak
# resident memory of alternating runs, each command's output sent to /dev/null.
#   1. the 5,000-page file: `morvane inspect --json` vs `tiffdump -m 1000000` (target <= 0.3x);
#   2. the corpus in one process, the files tiffdump reads whole on their own (as compare.sh's
#      case 3): `morvane inspect --json` serial and with -j N vs `tiffdump -m 1000000` (target
#      <= 0.5x; like for like: inspect prints every value, plain tiffdump at most 24 per tag,
#      which is kept as a labelled row);
#   3. the 20,000-page file, and growth log(t20000 / t5000) / log(4) (one linear walk: ~1).
# Prints a table and writes it, with the date and the load average, into bench/STRUCTURE.md.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MORVANE_BENCH_BUILD:-$root/build-bench}
reps=${1:-7}
if [ "$reps" -lt 5 ]; then
  echo "compare_structure.sh: at least 5 repetitions" >&2
  exit 2
fi
corpus=${MORVANE_CORPUS:-$root/../shared/corpus}
jobs=${MORVANE_BENCH_JOBS:-$(nproc)}

echo "== building Release in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON >/dev/null
cmake --build "$build" --parallel "${MORVANE_BENCH_BUILD_JOBS:-6}" \
  --target morvane_client morvane_bench_inputs morvane_timed >/dev/null
bin=$build/bin
inputs=$build/bench-inputs
mkdir -p "$inputs"
if [ ! -s "$inputs/pages20000.tif" ] || [ "$bin/morvane_bench_inputs" -nt "$inputs/pages20000.tif" ]; then
  echo "== writing inputs to $inputs" >&2
  "$bin/morvane_bench_inputs" "$inputs"
fi
command -v tiffdump >/dev/null || { echo "compare_structure.sh: tiffdump not found (libtiff-tools)" >&2; exit 1; }

corpus_files=()
while IFS= read -r -d '' path; do
  tiffdump "$path" >/dev/null 2>&1 && corpus_files+=("$path")
done < <(find "$corpus" -type f -print0 | sort -z)
corpus_total=$(find "$corpus" -type f | wc -l)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_case() {  # NAME LABEL...: each LABEL names an array cmd_LABEL; alternating, $reps times
  local name=$1
  shift
  local labels=("$@") rep i count=$#
  echo "== case $name" >&2
  for ((rep = 0; rep < reps; ++rep)); do
    for ((i = 0; i < count; ++i)); do
      local label=${labels[(i + rep) % count]}
      local -n command="cmd_$label"
      "$bin/morvane_timed" "${command[@]}" >>"$work/$name.$label"
    done
  done
}
median() {  # FILE COLUMN (1 seconds, 2 KiB, 3 exit status, 4 CPU seconds)
  sort -g -k"$2" "$work/$1" | awk -v column="$2" '{ v[NR] = $column }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "-"; else printf "%.2f", a / b }'; }

cmd_inspect5000=("$bin/morvane" inspect --json "$inputs/pages5000.tif")
cmd_tiffdump5000=(tiffdump -m 1000000 "$inputs/pages5000.tif")
cmd_inspect20000=("$bin/morvane" inspect --json "$inputs/pages20000.tif")
cmd_tiffdump20000=(tiffdump -m 1000000 "$inputs/pages20000.tif")
cmd_inspect1=("$bin/morvane" inspect --json "${corpus_files[@]}")
cmd_inspectj=("$bin/morvane" inspect --json -j "$jobs" "${corpus_files[@]}")
cmd_tiffdumpall=(tiffdump -m 1000000 "${corpus_files[@]}")
cmd_tiffdump24=(tiffdump "${corpus_files[@]}")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run_case pages5000 inspect5000 tiffdump5000
run_case corpus inspect1 inspectj tiffdumpall tiffdump24
run_case pages20000 inspect20000 tiffdump20000
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

row() {  # LABEL CASE PROGRAM TIFFDUMP_PROGRAM
  local s c k ts tc
  s=$(median "$2.$3" 1); c=$(median "$2.$3" 4); k=$(median "$2.$3" 2)
  ts=$(median "$2.$4" 1); tc=$(median "$2.$4" 4)
  printf '| %s | %s | %.4f | %.4f | %.1f | %s | %s | %s |\n' "$1" "$5" "$s" "$c" \
    "$(awk -v k="$k" 'BEGIN { print k / 1024 }')" "$(ratio "$s" "$ts")" "$(ratio "$c" "$tc")" \
    "$(sort -u -k3,3 "$work/$2.$3" | awk '{ printf "%s%s", sep, $3; sep = "," }')"
}

table=$work/table.md
{
  echo "Written by \`bash bench/compare_structure.sh $reps\`: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $load_before before and $load_after after; median of $reps alternating runs; tiffdump from libtiff-tools $(dpkg-query -W -f='${Version}' libtiff-tools 2>/dev/null || echo unknown)"
  echo
  echo "| case | program | median s | CPU s | peak MiB | vs tiffdump | CPU vs tiffdump | exit |"
  echo "|---|---|---|---|---|---|---|---|"
  row "1. 5,000 pages" pages5000 inspect5000 tiffdump5000 "morvane inspect --json"
  row "1. 5,000 pages" pages5000 tiffdump5000 tiffdump5000 "tiffdump -m 1000000"
  n="2. corpus (${#corpus_files[@]} of $corpus_total files)"
  row "$n" corpus inspect1 tiffdumpall "morvane inspect --json"
  row "$n" corpus inspectj tiffdumpall "morvane inspect --json -j $jobs"
  row "$n" corpus tiffdumpall tiffdumpall "tiffdump -m 1000000"
  row "$n" corpus tiffdump24 tiffdumpall "tiffdump (at most 24 values per tag; not like for like)"
  row "3. 20,000 pages" pages20000 inspect20000 tiffdump20000 "morvane inspect --json"
  row "3. 20,000 pages" pages20000 tiffdump20000 tiffdump20000 "tiffdump -m 1000000"
  echo
  echo "Growth from 5,000 to 20,000 pages, log(t20000/t5000)/log(4): inspect $(awk -v a="$(median pages20000.inspect20000 1)" -v b="$(median pages5000.inspect5000 1)" 'BEGIN { printf "%.2f", log(a / b) / log(4) }'), tiffdump $(awk -v a="$(median pages20000.tiffdump20000 1)" -v b="$(median pages5000.tiffdump5000 1)" 'BEGIN { printf "%.2f", log(a / b) / log(4) }')."
} >"$table"
cat "$table"

results=$root/bench/STRUCTURE.md
notes=$work/notes.md
# The notes below the table are kept from one run to the next.
if [ -f "$results" ]; then sed -n '/^## Notes/,$p' "$results" >"$notes"; else : >"$notes"; fi
{
  echo "# \`morvane inspect\` beside tiffdump"
  echo
  echo "Targets: the 5,000-page file <= 0.3x tiffdump's time, the corpus <= 0.5x. Ratios are taken"
  echo "within one run of alternating commands; on a shared machine the wall times move by tens"
  echo "of percent between runs, the CPU-time column less."
  echo
  cat "$table"
  if [ -s "$notes" ]; then echo; cat "$notes"; fi
} >"$results"
echo "wrote $results" >&2
