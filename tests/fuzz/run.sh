#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time; a crash fails the run.
# Usage: run.sh <build-dir> [seconds per target, default 15]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="${2:-15}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

mapfile -t targets < "$build/targets.txt"
pids=()
for t in "${targets[@]}"; do
  [ -n "$t" ] || continue
  # Each run works on a copy of the seeds, so the repository's corpus only changes by hand.
  work="$build/corpus/$t"
  mkdir -p "$work" "$build/artifacts"
  if [ -d "$here/corpus/$t" ]; then cp -r "$here/corpus/$t/." "$work/"; fi
  "$build/$t" "$work" -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1 >"$build/$t.log" 2>&1 &
  pids+=("$!:$t")
done
failed=0
for entry in "${pids[@]}"; do
  pid="${entry%%:*}"
  t="${entry#*:}"
  if wait "$pid"; then
    echo "fuzz $t: ok ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/$t.log" | awk '{print $2}') runs)"
  else
    echo "fuzz $t: FAILED (log: $build/$t.log)"
    tail -n 40 "$build/$t.log"
    failed=1
  fi
done
exit "$failed"
