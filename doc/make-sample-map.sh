#!/usr/bin/env bash
# Renders the map of the bundled sample in headless chromium to doc/sample-map.png, the
# screenshot in the README. Usage: doc/make-sample-map.sh [BUILD_DIR] (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
browser="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$browser" ] || { echo "chromium not found: bash .ci/install-deps" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$build/share/sample.tif" "$work/sample.tif"
(cd "$work" && "$build/bin/morvane" map sample.tif -o sample.map.html)
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --user-data-dir="$work/profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)  # chromium will not sandbox itself as root
"$browser" "${flags[@]}" --window-size=1200,1000 --screenshot="$root/doc/sample-map.png" \
  "file://$work/sample.map.html" 2>/dev/null
echo "wrote $root/doc/sample-map.png"
