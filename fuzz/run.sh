#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in build-fuzz/, then fuzzes each one for a
# bounded time over a copy of its seeds. Exits 1 on any finding (crash, leak, timeout, OOM).
#   fuzz/run.sh [SECONDS_PER_TARGET]      (default 60)
# MORVANE_FUZZ_FORK=N runs N fuzzing processes per target (libFuzzer -fork=N).
set -euo pipefail

seconds=${1:-60}
fork=${MORVANE_FUZZ_FORK:-0}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVANE_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $sanitize" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
targets=(fuzz_file fuzz_structure fuzz_check)
# The whole list is read first: grep -q stopping early would fail the pipe under pipefail.
build_targets=$(ninja -C "$build" -t targets all 2>/dev/null || true)
if grep -qE '^(bin/)?fuzz_dispatch:' <<<"$build_targets"; then
  targets+=(fuzz_dispatch)
fi
cmake --build "$build" --target "${targets[@]}" fuzz_seeds

work=$(mktemp -d "${TMPDIR:-/tmp}/morvane-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
corpus_dir=${MORVANE_CORPUS:-$root/../shared/corpus}
corpus_args=()
if [ -d "$corpus_dir" ]; then corpus_args=("$corpus_dir"); fi
"$build/bin/fuzz_seeds" "$work/seeds" "${corpus_args[@]}"
kept=$root/tests/reliability/fixtures

status=0
for target in "${targets[@]}"; do
  corpus=$work/corpus-$target
  mkdir -p "$corpus"
  extra=()
  if [ "$target" != fuzz_dispatch ]; then
    # Same-named files in different folders: the first one of each name is enough.
    if [ -d "$corpus_dir" ]; then
      find "$corpus_dir" -type f -exec cp -t "$corpus" {} + 2>/dev/null || true
    fi
    cp "$work/seeds/file/"* "$corpus/"
    [ -d "$kept/file" ] && find "$kept/file" -type f -exec cp -t "$corpus" {} +
    [ "$target" = fuzz_structure ] && [ -d "$kept/structure" ] &&
      find "$kept/structure" -type f -exec cp -t "$corpus" {} +
    [ "$target" = fuzz_check ] && [ -d "$kept/check" ] &&
      find "$kept/check" -type f -exec cp -t "$corpus" {} +
    extra=(-dict="$root/fuzz/tiff.dict" -max_len=131072)
  else
    cp "$work/seeds/dispatch/"* "$corpus/"
    [ -d "$kept/dispatch" ] && find "$kept/dispatch" -type f -exec cp -t "$corpus" {} +
    extra=(-max_len=20000)
  fi
  findings=$build/findings/$target
  mkdir -p "$findings"
  [ "$fork" -gt 1 ] && extra+=(-fork="$fork")
  echo "== $target: ${seconds}s over $(find "$corpus" -type f | wc -l) seeds"
  failed=0
  if ! "$build/bin/$target" "$corpus" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=5 \
       -print_final_stats=1 -artifact_prefix="$findings/" "${extra[@]}" \
       >"$build/$target.log" 2>&1; then
    failed=1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+.*DONE)' "$build/$target.log" || true
  grep -E '^#[0-9]+:' "$build/$target.log" | tail -1 || true
  if [ -n "$(find "$findings" -type f -newer "$work/seeds" 2>/dev/null)" ]; then
    echo "findings of $target:"
    find "$findings" -type f -newer "$work/seeds"
    failed=1
  fi
  if [ $failed -ne 0 ]; then
    tail -40 "$build/$target.log"
    status=1
  fi
done
exit $status
