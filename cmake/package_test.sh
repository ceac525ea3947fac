#!/bin/sh
# Makes the Debian package, unpacks it into a scratch root and runs what it
# holds: the program answers -v and man formats its page without a warning.
# Arguments: the build directory and the cpack program.
set -eu
build=$1
cpack=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
set -- "$scratch"/out/dashferry_*.deb
[ -f "$1" ] || { echo "no package made"; ls -R "$scratch/out"; exit 1; }
dpkg-deb -x "$1" "$scratch/root"

version=$("$scratch/root/usr/bin/dashferry" -v)
[ "$version" = "1.0-20221230" ] || { echo "dashferry -v printed: $version"; exit 1; }

page="$scratch/root/usr/share/man/man1/dashferry.1"
LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -P cat "$page" >"$scratch/page.txt" 2>"$scratch/warnings.txt"
if [ -s "$scratch/warnings.txt" ]; then echo "man warnings:"; cat "$scratch/warnings.txt"; exit 1; fi
for word in "SYNOPSIS" "failure_exit_status" "EXIT STATUS" "interrupted after"; do
  grep -q -- "$word" "$scratch/page.txt" || { echo "the page lacks: $word"; exit 1; }
done
# Nothing in the package but the program and its page.
files=$(cd "$scratch/root" && find . -type f | sort | tr '\n' ' ')
[ "$files" = "./usr/bin/dashferry ./usr/share/man/man1/dashferry.1 " ] || { echo "package holds: $files"; exit 1; }
echo "package ok: $(basename "$1")"
