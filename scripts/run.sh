#!/usr/bin/env bash
# Installs what is needed, builds an optimised tree and runs the main job.
# The recorder program does not exist yet: until it does, this runs the
# benchmarks, which exercise the platform layer and the libraries built so far
# and print their figures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for bench in "$build"/bench/*Bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.2
done
