#!/bin/sh
# guide-block.sh NAME GUIDE OUT: writes the fenced block that follows the
# marker "<!-- run: NAME -->" in the sysop's guide GUIDE into OUT, so that
# what ships is exactly what the guide shows. Fails when there is none.
set -e
tmp="$3.tmp"
awk -v marker="<!-- run: $1 -->" '
  $0 == marker { found = 1; next }
  found == 1 && /^```sh$/ { found = 2; next }
  found == 2 && /^```$/ { exit }
  found == 2 { print }
' "$2" > "$tmp"
[ -s "$tmp" ] || { rm -f "$tmp"; echo "guide-block.sh: no block \"$1\" in $2" >&2; exit 1; }
chmod 0755 "$tmp"
mv "$tmp" "$3"
