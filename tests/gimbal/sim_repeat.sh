#!/bin/sh
# SPDX-FileCopyrightText: Camera platform authors
# SPDX-License-Identifier: MIT
# sim_repeat.sh OUTDIR RUNS POSITION SIMULATOR [ARG...]: runs the simulator
# RUNS times. Every run must succeed and end at POSITION, its CSV end on a row at
# POSITION (the plot shows where the axis stopped) and be the same as the
# first run's: a plot to tune a motor from does not depend on scheduling.
set -eu
out=$1 runs=$2 position=$3
shift 3
mkdir -p "$out"
ends=""
i=1
while [ "$i" -le "$runs" ]; do
  run="$out/run$i"
  status=0
  "$@" --quiet --out "$run" >"$run.txt" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "run $i: the simulator exited $status:"; cat "$run.txt"; exit 1
  fi
  end=$(sed -n 's/^position \(-\{0,1\}[0-9]*\) after.*/\1/p' "$run.txt")
  ends="$ends ${end:-?}"
  if [ "$end" != "$position" ]; then
    echo "run $i ended at ${end:-?}, expected $position:"; cat "$run.txt"; exit 1
  fi
  last=$(tail -1 "$run.csv" | cut -d, -f3)
  if [ "$last" != "$position" ]; then
    echo "run $i: the last CSV row is at $last, the axis at $position"; exit 1
  fi
  if ! cmp -s "$out/run1.csv" "$run.csv"; then
    echo "run $i wrote another trace than run 1:"; diff "$out/run1.csv" "$run.csv" | head -5; exit 1
  fi
  i=$((i + 1))
done
echo "end positions of $runs runs:$ends"
