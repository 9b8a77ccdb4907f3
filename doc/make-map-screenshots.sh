#!/usr/bin/env bash
# Renders three map pages in headless chromium into doc/: a clean camera file
# (map-camera.png), a damaged fuzzer find (map-damaged.png) and 5,000 pages
# (map-pages5000.png). The first two come from the corpus.
# Usage: doc/make-map-screenshots.sh BUILD_DIR CORPUS_DIR
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR CORPUS_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
corpus="$2"
[ -d "$corpus" ] || { echo "no corpus at '$corpus': configure with -DMORVANE_CORPUS=DIR" >&2; exit 1; }
browser="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$browser" ] || { echo "chromium not found: bash .ci/install-deps" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$corpus/libtiffpic/dscf0013.tif" "$work/camera.tif"
cp "$corpus/fuzz_images/oor_panic/colormap-shl-overflow.tiff" "$work/damaged.tif"
# The benchmarks' generator when it was built (-DMORVANE_BENCH=ON), else tifffile: either
# writes 5,000 small pages, one directory each.
if [ -x "$build/bench/morvane_bench_inputs" ]; then
  "$build/bench/morvane_bench_inputs" "$work/inputs" >/dev/null
  mv "$work/inputs/pages5000.tif" "$work/pages5000.tif"
else
  "${PYTHON:-/usr/bin/python3}" - "$work/pages5000.tif" <<'PY'
import sys
import numpy
import tifffile
with tifffile.TiffWriter(sys.argv[1]) as tif:
    for _ in range(5000):
        tif.write(numpy.zeros((8, 8), numpy.uint8), contiguous=False)
PY
fi

flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --user-data-dir="$work/profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)  # chromium will not sandbox itself as root
for name in camera damaged pages5000; do
  (cd "$work" && "$build/bin/morvane" map "$name.tif" -o "$name.map.html")
  "$browser" "${flags[@]}" --window-size=1200,1000 --screenshot="$root/doc/map-$name.png" \
    "file://$work/$name.map.html" 2>/dev/null
  echo "wrote $root/doc/map-$name.png"
done
