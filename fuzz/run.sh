#!/usr/bin/env bash
# Runs every fuzz target built in BUILD for SECONDS each, one after the
# other, on a working copy of its seed corpus in fuzz/corpus/<target> (the
# committed seeds are never changed). Prints one line per target with its
# executions, and the file of every finding; exits non-zero when a target
# found something.
#   fuzz/run.sh BUILD SECONDS
set -uo pipefail
build=${1:?build directory}
seconds=${2:?seconds per target}
src=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-work"

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $build/fuzz" >&2
  exit 1
fi

failed=0
printf '%-14s %12s %10s  %s\n' target executions exec/s result
for binary in "${targets[@]}"; do
  name=${binary##*/fuzz_}
  dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  [ -d "$src/fuzz/corpus/$name" ] && cp "$src/fuzz/corpus/$name"/* "$dir/corpus/" 2>/dev/null
  dict=()
  [ -f "$src/fuzz/$name.dict" ] && dict=(-dict="$src/fuzz/$name.dict")
  "$binary" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
      -timeout=10 -rss_limit_mb=2048 -max_len=2048 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1
  status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  rate=$(( ${execs:-0} / (seconds > 0 ? seconds : 1) ))
  findings=("$dir"/findings/*)
  if [ $status -ne 0 ] || [ ${#findings[@]} -gt 0 ]; then
    failed=1
    printf '%-14s %12s %10s  %s\n' "$name" "${execs:-?}" "$rate" "FINDING (see $dir/log)"
    for f in "${findings[@]}"; do echo "    $f"; done
    grep -m3 -E 'BROKEN|ERROR|runtime error|SUMMARY' "$dir/log" | sed 's/^/    /'
  else
    printf '%-14s %12s %10s  %s\n' "$name" "$execs" "$rate" ok
  fi
done
if [ $failed -ne 0 ]; then
  echo "fuzzing found faults"
  exit 1
fi
echo "no findings"
