#!/usr/bin/env bash
# Installs what is needed, builds an optimised tree and runs the main job.
# The recorder program does not exist yet: until it does, the main job is the
# demonstration, which records 16 simulated cameras through the encoder into a
# local store (./sentry-data), plays every channel back through the store's
# network playback, decodes it and checks the pictures and their watermark.
# Extra arguments go to the demonstration (see demo/SentryDemo.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target sentry-demo
"$build/demo/sentry-demo" "$@"
