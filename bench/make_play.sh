#!/bin/sh
# How long `make play` takes on a fresh clone before the title: a clone of
# this repository into a temporary directory, then the configure and the
# build of what the demo runs (the door, streetgen, the weapon catalogue),
# each timed. The game itself is not started.
#
# Usage: bench/make_play.sh [JOBS]
set -eu
jobs=${1:-$(nproc)}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
git clone -q "$src" "$tmp/clone"
cd "$tmp/clone"
start=$(date +%s.%N)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
configured=$(date +%s.%N)
cmake --build build -j "$jobs" --target nightfang streetgen weapons >/dev/null
built=$(date +%s.%N)
scripts/demo-setup.sh build demo >/dev/null
ready=$(date +%s.%N)
echo "configure: $(echo "$configured - $start" | bc) s"
echo "build of the door, streetgen and weapons.dat with -j $jobs: $(echo "$built - $configured" | bc) s"
echo "demo world set up: $(echo "$ready - $built" | bc) s"
