#!/usr/bin/env bash
# Renders `check --report` over the corpus (MORVANE_CORPUS, default ../shared/corpus; the
# bundled sample alone without it) in headless chromium to doc/sample-report.png, the
# screenshot in the README. Usage: doc/make-sample-report.sh [BUILD_DIR] (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
corpus="${MORVANE_CORPUS:-$root/../shared/corpus}"
browser="$(command -v chromium || command -v chromium-browser || true)"
[ -n "$browser" ] || { echo "chromium not found: bash .ci/install-deps" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/batch"
cp "$build/share/sample.tif" "$work/batch/sample.tif"
[ ! -d "$corpus" ] || cp -r "$corpus" "$work/batch/corpus"
# Names relative to the work folder, as a user in it would see them.
(cd "$work" && "$build/bin/morvane" check -r -q batch --report report.html) || true
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --user-data-dir="$work/profile")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)  # chromium will not sandbox itself as root
"$browser" "${flags[@]}" --window-size=1200,1100 --screenshot="$root/doc/sample-report.png" \
  "file://$work/report.html" 2>/dev/null
echo "wrote $root/doc/sample-report.png"
