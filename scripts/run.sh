#!/usr/bin/env bash
# The main job: installs what is needed, builds an optimised tree and runs the
# recorder program Sentry on the simulated 16-camera board, installed by the
# install step (scripts/install.sh) into ./sentry-data, where its registry
# file, drive table, store, settings and log all stay.
#
# With a display (X or Wayland) the recorder's window opens and runs until it
# is ended. Without one it runs offscreen for SENTRY_RUN_SECONDS seconds (60
# by default), then stops in order and lists what it recorded per channel
# (record files, sizes, pictures) and the last log records
# (scripts/run-recorder.sh). SIGTERM and SIGINT (Ctrl+C) end it in order.
#
# Environment: SENTRY_RUN_SECONDS, SENTRY_DATA (the install folder, default
# ./sentry-data), BUILD_DIR (default build-release), SENTRY_SCREENSHOT
# ("SECONDS:FILE": a picture of the window). Extra arguments go to Sentry
# (only the "-L:" language switches count).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRY_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target Sentry WatchDog Medic Sifter Clipper Backup Tabula Annalist Sigilview \
  LookoutHost sentry-report
exec bash scripts/run-recorder.sh "$build" "${SENTRY_DATA:-sentry-data}" "$@"
