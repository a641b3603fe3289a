#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite; the store's
# sixteen-writer path, the kernel model with the driver framework and the web
# viewer's picture threads, the recorder's capture, encode and mail threads, the
# search panel's decode, presentation and sound threads, the AVI export thread and
# the message bus across processes also run under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage prints its time; scripts/ci-time.sh collects them.
start=$(date +%s)
stage_start=$start
stage() {
  local now
  now=$(date +%s)
  echo "stage: $1 $((now - stage_start)) s"
  stage_start=$now
}

bash scripts/install-deps.sh
stage packages

jobs=$(nproc)

tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_TSAN=ON -DSENTRY_BENCH=OFF \
  -DSENTRY_ONLY="include;platform;outside/kernel;outside/hardware;outside/logger;store;watermark;motion;codec;outside/decoder;outside/courier;net;outside/audio;outside/capture;outside/overlay;devices;ui;skins;outside/watchdog;outside/medic;media;search;recorder;aviexport;webviewer;drivers" >/dev/null
cmake --build "$tsan" -j "$jobs" --target tsan_tests
stage "threadsanitizer build"
# The programs and tests of cmake/TsanTests.cmake.
ctest --test-dir "$tsan" -L tsan --output-on-failure -j "$jobs"
stage "threadsanitizer tests"

# The sanitized build links as the users' Release build does (see
# cmake/Sentry.cmake), so one build serves the tests of the programs as
# installed.
build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
stage "sanitized build"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
# The slowest tests, to keep an eye on the suite's time.
echo "The slowest tests (seconds):"
awk '$0 == "---" { exit } NF == 3 { printf "%8.1f  %s\n", $3, $1 }' \
  "$build/Testing/Temporary/CTestCostData.txt" 2>/dev/null | sort -rn | head -15 || true
stage "sanitized tests"
now=$(date +%s)
echo "stage: total $((now - start)) s"
exit $status
