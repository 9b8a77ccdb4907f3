#!/usr/bin/env bash
# compare.sh: morvane's client side by side with tiffdump and with the floor of a full listing.
#
#   bash bench/compare.sh [REPETITIONS]      (default 7, at least 5)
#
# Builds Release into build-bench/ (-DMORVANE_BENCH=ON; MORVANE_BENCH_BUILD overrides the
# folder), writes its inputs there with the project's own TIFF builder (bench/make_inputs.cpp,
# nothing is downloaded), then runs each case's commands in turn, alternating their order from
# one repetition to the next, every command's output sent to /dev/null. Reports the median wall
# time, its CPU time (user and system, all threads: steadier on a busy machine), the peak
# resident memory (ru_maxrss of the child, as /usr/bin/time's %M) and the ratios of wall times:
#   1. a 5,000-page file (17 entries per IFD, ASCII and RATIONAL values, 4 KiB of stand-in
#      pixels per page): `morvane dump --json` vs `tiffdump -m 1000000`, and vs the floor;
#   2. one IFD with 8,000 strips (two LONG lists of 8,000 values): the same pair;
#   3. the files under ../shared/corpus/ in one process: `morvane dump -j N` (N: the core
#      count, or MORVANE_BENCH_JOBS) and `morvane dump` vs one `tiffdump` over all of them
#      (tiffdump stops at the first file it cannot read, so the list is the files it reads
#      whole on their own);
#   4. a 20,000-page file, and how the cost grows: log(t20000 / t5000) / log(4) (cases 1 and 4
#      lift the client's cap of 10,000 IFDs per file with --max-ifds);
#   5. the floor (bench/floor_listing.cpp): a bare loop doing exactly the reads of the
#      interface's walks for a full listing over the mapped file, rendering nothing; in cases 1
#      and 4 beside it the same reads with the guessing, prefetching chain walk
#      (bench/floor_guessed_walk.cpp, "floor, guessed walk");
#   6. an archive: case 3's files copied 25 times into a temporary tree, `morvane dump --json
#      -r DIR` serially, with -j 8 and with -j N, vs `xargs -P N -n 100 tiffdump -m 1000000`
#      over the same file list; before timing, the serial and -j N outputs are compared byte
#      for byte, JSON and text (the script fails when they differ).
# MORVANE_BENCH_BASELINE=/path/to/an/older/morvane adds its serial and -j N dumps of the archive
# to case 6, run alternating with the rest, for before/after figures.
# MORVANE_BENCH_CASES (e.g. "archive" or "pages5000 archive") runs only those cases and leaves
# bench/RESULTS.md alone.
# Prints a table and writes it, with the core count and the date, into bench/RESULTS.md
# (between its two figure markers; the notes around them are kept).
set -euo pipefail

script=compare.sh
targets=()
source "$(dirname "$0")/common.sh" "$@"
morvane=$bin/morvane
have_morvane=1
[ -x "$morvane" ] || { have_morvane=0; echo "compare.sh: $morvane not built; its rows stay empty" >&2; }

cases=${MORVANE_BENCH_CASES:-all}
want() { [ "$cases" = all ] || [[ " $cases " == *" $1 "* ]]; }

# Case 6's archive: every file of case 3 once per copy, the copies in folders of their own.
archive=$work/archive
archive_list=$work/archive.list
if want archive; then
  for ((copy = 0; copy < 25; ++copy)); do
    folder=$(printf '%s/copy%02d' "$archive" "$copy")
    mkdir -p "$folder"
    for path in "${corpus_files[@]}"; do
      name=${path#"$corpus"/}
      cp "$path" "$folder/${name//\//_}"
    done
  done
  find "$archive" -type f -print0 | sort -z >"$archive_list"
fi
archive_n=0
[ -f "$archive_list" ] && archive_n=$(tr -cd '\0' <"$archive_list" | wc -c)


# Cases 1, 2, 4 and the floor.
cmd_morvane5000=("$morvane" dump --json --max-ifds 1000000 "$inputs/pages5000.tif")
cmd_tiffdump5000=(tiffdump -m 1000000 "$inputs/pages5000.tif")
cmd_floor5000=("$bin/morvane_floor" "$inputs/pages5000.tif")
cmd_floorguess5000=("$bin/morvane_floor_guessed_walk" "$inputs/pages5000.tif")
cmd_morvane20000=("$morvane" dump --json --max-ifds 1000000 "$inputs/pages20000.tif")
cmd_tiffdump20000=(tiffdump -m 1000000 "$inputs/pages20000.tif")
cmd_floor20000=("$bin/morvane_floor" "$inputs/pages20000.tif")
cmd_floorguess20000=("$bin/morvane_floor_guessed_walk" "$inputs/pages20000.tif")
file=$inputs/strips8000.tif
cmd_morvanestrips=("$morvane" dump --json "$file")
cmd_tiffdumpstrips=(tiffdump -m 1000000 "$file")
cmd_floorstrips=("$bin/morvane_floor" "$file")
cmd_morvanej=("$morvane" dump -j "$jobs" "${corpus_files[@]}")
cmd_morvane1=("$morvane" dump "${corpus_files[@]}")
cmd_tiffdumpall=(tiffdump "${corpus_files[@]}")
cmd_tiffdumpallm=(tiffdump -m 1000000 "${corpus_files[@]}")

cmd_archive1=("$morvane" dump --json -r "$archive")
cmd_archive8=("$morvane" dump --json -j 8 -r "$archive")
cmd_archivej=("$morvane" dump --json -j "$jobs" -r "$archive")
baseline=${MORVANE_BENCH_BASELINE:-}
cmd_archivebase1=("$baseline" dump --json -r "$archive")
cmd_archivebasej=("$baseline" dump --json -j "$jobs" -r "$archive")
cmd_archivexargs=(xargs -0 -a "$archive_list" -P "$jobs" -n 100 tiffdump -m 1000000)

# The parallel dump must write exactly what the serial one writes.
archive_same=-
if want archive && [ "$have_morvane" = 1 ]; then
  archive_same=yes
  for format in json text; do
    flags=()
    [ "$format" = json ] && flags=(--json)
    "$morvane" dump "${flags[@]}" -r "$archive" >"$work/serial.out" 2>"$work/serial.err" || true
    "$morvane" dump "${flags[@]}" -j "$jobs" -r "$archive" >"$work/parallel.out" 2>"$work/parallel.err" || true
    if ! cmp -s "$work/serial.out" "$work/parallel.out" || ! cmp -s "$work/serial.err" "$work/parallel.err"; then
      echo "compare.sh: dump ($format) -j $jobs differs from the serial dump" >&2
      archive_same=no
    fi
  done
  [ "$archive_same" = yes ] || exit 1
fi

if [ "$have_morvane" = 1 ]; then m=(morvane); else m=(); fi
want pages5000 && run_case pages5000 "${m[@]/%/5000}" tiffdump5000 floor5000 floorguess5000
want strips && run_case strips "${m[@]/%/strips}" tiffdumpstrips floorstrips
if want corpus; then
  if [ "$have_morvane" = 1 ]; then
    run_case corpus morvanej morvane1 tiffdumpall tiffdumpallm
  else
    run_case corpus tiffdumpall tiffdumpallm
  fi
fi
want pages20000 && run_case pages20000 "${m[@]/%/20000}" tiffdump20000 floor20000 floorguess20000
if want archive; then
  if [ "$have_morvane" = 1 ]; then
    if [ -n "$baseline" ]; then
      run_case archive archive1 archive8 archivej archivexargs archivebase1 archivebasej
    else
      run_case archive archive1 archive8 archivej archivexargs
    fi
  else
    run_case archive archivexargs
  fi
fi

# t NAME LABEL, k NAME LABEL: median seconds and peak KiB, empty when the label did not run.
t() { [ -s "$work/$1.$2" ] && median "$1.$2" 1 || true; }
k() { [ -s "$work/$1.$2" ] && median "$1.$2" 2 || true; }
c() { [ -s "$work/$1.$2" ] && median "$1.$2" 4 || true; }
st() { [ -s "$work/$1.$2" ] && sort -u -k3,3 "$work/$1.$2" | awk '{ printf "%s%s", sep, $3; sep = "," }' || true; }

row() {  # case, program, case name, label, ratio to tiffdump, ratio to floor, tiffdump's label
  local seconds kib
  seconds=$(t "$3" "$4")
  kib=$(k "$3" "$4")
  if [ -z "$seconds" ]; then
    printf '| %s | %s | - | - | - | - | - | - | - |\n' "$1" "$2"
  else
    printf '| %s | %s | %.4f | %.4f | %.1f | %s | %s | %s | %s |\n' "$1" "$2" "$seconds" \
      "$(c "$3" "$4")" "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "$5" \
      "$(ratio "$(c "$3" "$4")" "$(c "$3" "$7")")" "$6" "$(st "$3" "$4")"
  fi
}

# The three rows of a paged case: LABEL CASE SUFFIX (programs morvaneSUFFIX, tiffdumpSUFFIX, floorSUFFIX).
paged_rows() {
  local td fl mv
  td=$(t "$2" "tiffdump$3")
  fl=$(t "$2" "floor$3")
  mv=$(t "$2" "morvane$3")
  row "$1" "morvane dump --json" "$2" "morvane$3" "$(ratio "$mv" "$td")" "$(ratio "$mv" "$fl")" "tiffdump$3"
  row "$1" "tiffdump -m 1000000" "$2" "tiffdump$3" "1.00" "$(ratio "$td" "$fl")" "tiffdump$3"
  row "$1" "floor" "$2" "floor$3" "$(ratio "$fl" "$td")" "1.00" "tiffdump$3"
  row "$1" "floor, guessed walk" "$2" "floorguess$3" "$(ratio "$(t "$2" "floorguess$3")" "$td")" \
    "$(ratio "$(t "$2" "floorguess$3")" "$fl")" "tiffdump$3"
}

table=$work/table.md
{
  echo "| case | program | median s | CPU s | peak MiB | vs tiffdump | CPU vs tiffdump | vs floor | exit |"
  echo "|---|---|---|---|---|---|---|---|---|"
  paged_rows "1. 5,000 pages" pages5000 5000
  echo "| 1. 5,000 pages | peak memory morvane/tiffdump | | | | $(ratio "$(k pages5000 morvane5000)" "$(k pages5000 tiffdump5000)") | | $(ratio "$(k pages5000 morvane5000)" "$(k pages5000 floor5000)") | |"
  td=$(t strips tiffdumpstrips)
  mv=$(t strips morvanestrips)
  fl=$(t strips floorstrips)
  row "2. 8,000 strips" "morvane dump --json" strips morvanestrips "$(ratio "$mv" "$td")" "$(ratio "$mv" "$fl")" tiffdumpstrips
  row "2. 8,000 strips" "tiffdump -m 1000000" strips tiffdumpstrips "1.00" "$(ratio "$td" "$fl")" tiffdumpstrips
  row "2. 8,000 strips" "floor" strips floorstrips "$(ratio "$fl" "$td")" "1.00" tiffdumpstrips
  td=$(t corpus tiffdumpall)
  corpus_n="${#corpus_files[@]} of $corpus_total"
  row "3. corpus ($corpus_n files)" "morvane dump -j $jobs" corpus morvanej "$(ratio "$(t corpus morvanej)" "$td")" "" tiffdumpall
  row "3. corpus ($corpus_n files)" "morvane dump" corpus morvane1 "$(ratio "$(t corpus morvane1)" "$td")" "" tiffdumpall
  row "3. corpus ($corpus_n files)" "tiffdump" corpus tiffdumpall "1.00" "" tiffdumpall
  row "3. corpus ($corpus_n files)" "tiffdump -m 1000000" corpus tiffdumpallm "$(ratio "$(t corpus tiffdumpallm)" "$td")" "" tiffdumpall
  paged_rows "4. 20,000 pages" pages20000 20000
  td=$(t archive archivexargs)
  se=$(t archive archive1)
  archive_name="6. archive ($archive_n files)"
  row "$archive_name" "morvane dump --json -r" archive archive1 "$(ratio "$se" "$td")" "" archivexargs
  row "$archive_name" "morvane dump --json -j 8 -r" archive archive8 "$(ratio "$(t archive archive8)" "$td")" "" archivexargs
  row "$archive_name" "morvane dump --json -j $jobs -r" archive archivej "$(ratio "$(t archive archivej)" "$td")" "" archivexargs
  row "$archive_name" "xargs -P $jobs -n 100 tiffdump -m 1000000" archive archivexargs "1.00" "" archivexargs
  if [ -n "$baseline" ]; then
    row "$archive_name" "baseline dump --json -r" archive archivebase1 "$(ratio "$(t archive archivebase1)" "$td")" "" archivexargs
    row "$archive_name" "baseline dump --json -j $jobs -r" archive archivebasej "$(ratio "$(t archive archivebasej)" "$td")" "" archivexargs
  fi
  echo
  echo "Archive speed-up over the serial dump: -j 8 $(ratio "$se" "$(t archive archive8)")x," \
    "-j $jobs $(ratio "$se" "$(t archive archivej)")x; -j $jobs output byte-identical to serial" \
    "(JSON and text): $archive_same."
  if [ -n "$baseline" ]; then
    echo "Against the baseline: serial $(ratio "$se" "$(t archive archivebase1)")x," \
      "-j $jobs $(ratio "$(t archive archivej)" "$(t archive archivebasej)")x of its times."
  fi
  echo "Growth from 5,000 to 20,000 pages, log(t20000/t5000)/log(4):" \
    "morvane $(exponent "$(t pages20000 morvane20000)" "$(t pages5000 morvane5000)")," \
    "tiffdump $(exponent "$(t pages20000 tiffdump20000)" "$(t pages5000 tiffdump5000)")," \
    "floor $(exponent "$(t pages20000 floor20000)" "$(t pages5000 floor5000)")."
} >"$table"

cat "$table"
if [ "$cases" != all ]; then
  echo "== only $cases: bench/RESULTS.md left as it was" >&2
  exit 0
fi

results=$root/bench/RESULTS.md
# The figures go between the two markers; notes written around them are kept.
figures=$work/figures.md
{
  echo "<!-- figures: written by bench/compare.sh -->"
  echo "Written by \`bash bench/compare.sh $reps\`: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores" \
    "($(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)), median of $reps alternating runs;" \
    "tiffdump from libtiff $(dpkg-query -W -f='${Version}' libtiff-tools 2>/dev/null || echo '?')."
  echo "Peak memory is the child's ru_maxrss: it counts the pages of a mapped file that were touched."
  echo
  cat "$table"
  echo "<!-- /figures -->"
} >"$figures"
if [ -f "$results" ] && grep -q '^<!-- figures' "$results" && grep -q '^<!-- /figures -->' "$results"; then
  awk -v figures="$figures" '
    /^<!-- figures/ { while ((getline line < figures) > 0) print line; skip = 1; next }
    /^<!-- \/figures -->/ { skip = 0; next }
    !skip { print }' "$results" >"$work/results.md"
  cp "$work/results.md" "$results"
else
  { echo "# Side-by-side figures"; echo; cat "$figures"; } >"$results"
fi
echo "== written to $results" >&2
