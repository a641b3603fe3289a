#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite; the store's
# sixteen-writer path and the kernel model with the driver framework also run
# under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_TSAN=ON -DSENTRY_BENCH=OFF \
  -DSENTRY_ONLY="include;platform;outside/logger;store;outside/kernel;drivers;outside/capture" >/dev/null
cmake --build "$tsan" -j "$jobs" --target store_tests kernel_model_tests kernel_framework_tests capture_board_tests
TSAN_OPTIONS="halt_on_error=1" "$tsan/store/store_tests" --gtest_filter='StoreConcurrencyTest.*' --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/kernel/kernel_model_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/drivers/framework/kernel_framework_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/capture/capture_board_tests" --gtest_brief=1

build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
