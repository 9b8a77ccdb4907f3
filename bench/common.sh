# common.sh: what bench/compare.sh and bench/compare_structure.sh share. Sourced, not run.
#
#   script=NAME; targets=(TARGET...); source "$(dirname "$0")/common.sh" "$@"
#
# Reads REPETITIONS ($1, default 7, at least 5), builds Release into build-bench/
# (MORVANE_BENCH_BUILD overrides it; `targets` empty: everything), writes the inputs with the
# project's TIFF builder, checks for tiffdump, lists the corpus files tiffdump reads whole, and
# makes a work folder removed at exit. Sets root, build, reps, corpus, jobs, bin, inputs,
# corpus_files, corpus_total and work; defines run_case, median, ratio and exponent.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVANE_BENCH_BUILD:-$root/build-bench}
reps=${1:-7}
if [ "$reps" -lt 5 ]; then
  echo "$script: at least 5 repetitions" >&2
  exit 2
fi
corpus=${MORVANE_CORPUS:-$root/../shared/corpus}
jobs=${MORVANE_BENCH_JOBS:-$(nproc)}

echo "== building Release in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BENCH=ON >/dev/null
if [ "${#targets[@]}" -gt 0 ]; then
  cmake --build "$build" --parallel "${MORVANE_BENCH_BUILD_JOBS:-6}" --target "${targets[@]}" >/dev/null
else
  cmake --build "$build" >/dev/null
fi
bin=$build/bin
inputs=$build/bench-inputs
mkdir -p "$inputs"
if [ ! -s "$inputs/pages20000.tif" ] || [ "$bin/morvane_bench_inputs" -nt "$inputs/pages20000.tif" ]; then
  echo "== writing inputs to $inputs" >&2
  "$bin/morvane_bench_inputs" "$inputs"
fi
command -v tiffdump >/dev/null || { echo "$script: tiffdump not found (libtiff-tools)" >&2; exit 1; }

# tiffdump ends at the first file it cannot read (READMEs, most fuzz finds), so the corpus cases
# take the files it reads to the end on their own, the same list for every program.
corpus_files=()
while IFS= read -r -d '' path; do
  tiffdump "$path" >/dev/null 2>&1 && corpus_files+=("$path")
done < <(find "$corpus" -type f -print0 | sort -z)
corpus_total=$(find "$corpus" -type f | wc -l)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_case NAME LABEL... : each LABEL names an array cmd_LABEL; runs them alternating, $reps times.
run_case() {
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

# Median of a column (1: seconds, 2: KiB, 3: exit status, 4: CPU seconds) of one label's runs.
median() {
  sort -g -k"$2" "$work/$1" | awk -v column="$2" '{ v[NR] = $column }
    END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }
exponent() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", log(a / b) / log(4) }'; }
