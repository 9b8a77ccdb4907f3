#!/usr/bin/env bash
# compare_structure.sh: `morvane inspect --json` side by side with tiffdump.
#
#   bash bench/compare_structure.sh [REPETITIONS]      (default 7, at least 5)
#
# Uses the Release build and the inputs of bench/compare.sh (build-bench/, or
# MORVANE_BENCH_BUILD), and its timer: median wall time, CPU time (user and system) and peak
# resident memory of alternating runs, each command's output sent to /dev/null.
#   1. the 5,000-page file: `morvane inspect --json` and text `morvane inspect` vs
#      `tiffdump -m 1000000` (target <= 0.3x);
#   2. the corpus in one process, the files tiffdump reads whole on their own (as compare.sh's
#      case 3): `morvane inspect --json` serial and with -j N, and text serially, vs
#      `tiffdump -m 1000000` (target <= 0.5x for JSON, 1.0x for text; like for like: inspect prints every value, plain tiffdump at most 24 per tag,
#      which is kept as a labelled row);
#   3. the 20,000-page file, and growth log(t20000 / t5000) / log(4) (one linear walk: ~1).
# Prints a table and writes it, with the date and the load average, into bench/STRUCTURE.md.
set -euo pipefail

script=compare_structure.sh
targets=(morvane_client morvane_bench_inputs morvane_timed)
source "$(dirname "$0")/common.sh" "$@"

cmd_inspect5000=("$bin/morvane" inspect --json "$inputs/pages5000.tif")
cmd_text5000=("$bin/morvane" inspect "$inputs/pages5000.tif")
cmd_tiffdump5000=(tiffdump -m 1000000 "$inputs/pages5000.tif")
cmd_inspect20000=("$bin/morvane" inspect --json "$inputs/pages20000.tif")
cmd_tiffdump20000=(tiffdump -m 1000000 "$inputs/pages20000.tif")
cmd_inspect1=("$bin/morvane" inspect --json "${corpus_files[@]}")
cmd_text1=("$bin/morvane" inspect "${corpus_files[@]}")
cmd_inspectj=("$bin/morvane" inspect --json -j "$jobs" "${corpus_files[@]}")
cmd_tiffdumpall=(tiffdump -m 1000000 "${corpus_files[@]}")
cmd_tiffdump24=(tiffdump "${corpus_files[@]}")

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
run_case pages5000 inspect5000 text5000 tiffdump5000
run_case corpus inspect1 text1 inspectj tiffdumpall tiffdump24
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
  row "1. 5,000 pages" pages5000 text5000 tiffdump5000 "morvane inspect (text)"
  row "1. 5,000 pages" pages5000 tiffdump5000 tiffdump5000 "tiffdump -m 1000000"
  n="2. corpus (${#corpus_files[@]} of $corpus_total files)"
  row "$n" corpus inspect1 tiffdumpall "morvane inspect --json"
  row "$n" corpus text1 tiffdumpall "morvane inspect (text)"
  row "$n" corpus inspectj tiffdumpall "morvane inspect --json -j $jobs"
  row "$n" corpus tiffdumpall tiffdumpall "tiffdump -m 1000000"
  row "$n" corpus tiffdump24 tiffdumpall "tiffdump (at most 24 values per tag; not like for like)"
  row "3. 20,000 pages" pages20000 inspect20000 tiffdump20000 "morvane inspect --json"
  row "3. 20,000 pages" pages20000 tiffdump20000 tiffdump20000 "tiffdump -m 1000000"
  echo
  echo "Growth from 5,000 to 20,000 pages, log(t20000/t5000)/log(4): inspect $(exponent "$(median pages20000.inspect20000 1)" "$(median pages5000.inspect5000 1)"), tiffdump $(exponent "$(median pages20000.tiffdump20000 1)" "$(median pages5000.tiffdump5000 1)")."
} >"$table"
cat "$table"

results=$root/bench/STRUCTURE.md
notes=$work/notes.md
# The notes below the table are kept from one run to the next.
if [ -f "$results" ]; then sed -n '/^## Notes/,$p' "$results" >"$notes"; else : >"$notes"; fi
{
  echo "# \`morvane inspect\` beside tiffdump"
  echo
  echo "Targets: the 5,000-page file <= 0.3x tiffdump's time (JSON and text), the corpus <= 0.5x"
  echo "(JSON) and <= 1.0x (text). Ratios are taken"
  echo "within one run of alternating commands; on a shared machine the wall times move by tens"
  echo "of percent between runs, the CPU-time column less."
  echo
  cat "$table"
  if [ -s "$notes" ]; then echo; cat "$notes"; fi
} >"$results"
echo "wrote $results" >&2
