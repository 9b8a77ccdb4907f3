#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks what a packager looks at: the platform
# library's SONAME, a .pc file with plain paths and no -std= flag, the manual page (which must
# render without warnings) and the bash completion.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d "${TMPDIR:-/tmp}/morvane-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

soname=$(readelf -d "$prefix/lib/libmorvane_platform.so.1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libmorvane_platform.so.1 ] || fail "SONAME is '$soname'"
readelf -d "$prefix/bin/morvane" | grep -q 'NEEDED.*\[libmorvane_platform\.so\.1\]' ||
  fail "the client does not record libmorvane_platform.so.1"

pc=$prefix/lib/pkgconfig/morvane.pc
fields=$(grep -v '^#' "$pc")
grep -q -- '-std=' <<<"$fields" && fail ".pc carries a -std= flag"
grep -q '\.\.' <<<"$fields" && fail ".pc has a path with '..'"
grep -qx "prefix=$prefix" "$pc" || fail ".pc prefix is not $prefix"
grep -qx 'Cflags: -I${includedir}' "$pc" || fail ".pc Cflags: $(grep Cflags "$pc")"

man=$prefix/share/man/man1/morvane.1.gz
[ -s "$man" ] || fail "no manual page"
if command -v groff >/dev/null; then
  warnings=$(gzip -dc "$man" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "manual page warnings: $warnings"
fi
gzip -dc "$man" | grep -q '^\.TH MORVANE 1 .*"morvane [0-9]' || fail "manual page has no version"

completion=$prefix/share/bash-completion/completions/morvane
[ -s "$completion" ] || fail "no bash completion"
words=$(bash -c 'source "$1"; COMP_WORDS=(morvane reg); COMP_CWORD=1; _morvane
                 printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
[ "$words" = $'register\nregistered' ] || fail "completion of 'reg' gave: $words"
"$prefix/bin/morvane" --version | grep -q '^morvane [0-9]' || fail "installed client does not run"
echo "install into $prefix: ok"
