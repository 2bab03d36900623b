#!/usr/bin/env bash
# Prepares a demo game directory for a local call in this terminal:
# the shipped data files and settings file, a city built by streetgen, a BBS configuration file, a GAPBBS.CNF and a
# DOOR.SYS for a local ANSI caller with 60 minutes, named after the login
# name. The game's record files are kept when the directory exists, so the
# demo world and its players survive from one `make play` to the next.
set -euo pipefail
build=${1:-build}
demo=${2:-demo}
src=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$demo/drop"
for f in HELP HELPG menu1 menu1G HELPL HELPLG menu1L menu1LG MAP.LST; do
  cp "$src/data/$f" "$demo/$f"
done
# The commented settings file, all at their defaults; kept once it is
# there, so that changes to it last.
[ -e "$demo/nightfang.ini" ] || cp "$src/data/nightfang.ini" "$demo/nightfang.ini"
# The weapon catalogue the build made from data/weapons.
cp "$build/weapons.dat" "$demo/weapons.dat"

# A fresh city on the first run only; later runs keep the world.
streetgen=$(cd "$build" && pwd)/streetgen
if [ ! -s "$demo/map.dat" ]; then
  (cd "$demo" && echo Y | "$streetgen" >/dev/null)
fi

caller=${USER:-$(id -un 2>/dev/null || echo SYSOP)}
drop=$(cd "$demo/drop" && pwd)

printf '%s\r\n%s\r\n' "$drop" "Nightfang Demo BBS" > "$demo/bbs.cfg"

# GAPBBS.CNF: one 258-byte record; the door reads the sysop's name at 0
# and the BBS directory (searched for node lock files) at 232.
pad() { printf "%-$2.$2s" "$1"; }
{
  pad "Sysop" 16
  pad "" 13
  for _ in $(seq 12); do printf 'n\000'; done   # twelve 16-bit 110s
  pad ANSWERS 8; pad CALLERS 7; pad DOORS.DAT 9; pad FORUM.DAT 9
  pad NEWS 8; pad EXITN 8; pad PWRD 9; pad FSEC 9; pad MSGS 9
  pad NEWUSER 8; pad "" 8; pad REMOTE 9; pad TCAN 9; pad USERS 9
  pad WELCOME 8; pad upload 26; pad . 26; pad . 26
} > "$demo/drop/GAPBBS.CNF"

today=$(date +%m/%d/%y)
printf '%s\r\n' \
  "COM0:" 38400 8 1 N Y N N N "$caller" "Localhost" "000-000-0000" \
  "000-000-0000" "" 100 1 "$today" 3600 60 GR 23 N 1 1 "12/31/99" 1 Z \
  0 0 0 1024 > "$demo/drop/DOOR.SYS"
