#!/usr/bin/env bash
# Map pages of two builds side by side: page size, wall time of `map FILE -o PAGE` and of a cold
# `chromium --headless --dump-dom`, ROUNDS rounds alternating BEFORE and AFTER for each file,
# then bench/map_load.py on each pair. Writes only into its own mktemp -d folder.
#
# Usage: bench/map_pages.sh BEFORE_MORVANE AFTER_MORVANE ROUNDS FILE...
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 BEFORE_MORVANE AFTER_MORVANE ROUNDS FILE..." >&2; exit 2; }
before=$1 after=$2 rounds=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "chromium not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=(--headless --disable-gpu --no-first-run --disable-background-networking)
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
now() { date +%s.%N; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((round = 1; round <= rounds; ++round)); do
  for file in "$@"; do
    name=$(basename "$file" .tif)
    for side in before after; do
      bin=$before
      [ "$side" = after ] && bin=$after
      page=$work/$name.$side.html
      start=$(now)
      "$bin" map "$file" -o "$page" 2>/dev/null
      mapped=$(now)
      profile=$(mktemp -d "$work/profile.XXXX")
      "$browser" "${flags[@]}" --user-data-dir="$profile" --dump-dom "file://$page" >"$work/dom" 2>/dev/null
      dumped=$(now)
      printf '%s %s: %s bytes, map %.3f s, dump-dom %.2f s\n' "$name" "$side" \
        "$(stat -c %s "$page")" "$(echo "$mapped - $start" | bc)" "$(echo "$dumped - $mapped" | bc)"
    done
  done
done
for file in "$@"; do
  name=$(basename "$file" .tif)
  /usr/bin/python3 "$here/map_load.py" "$work/$name.before.html" "$work/$name.after.html"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
