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
  -DSENTRY_ONLY="include;platform;outside/logger;store;watermark;motion;codec;outside/decoder;outside/courier;net;ui;webviewer;outside/kernel;outside/hardware;drivers;outside/capture;outside/audio;outside/overlay;devices;recorder;skins;search;aviexport" >/dev/null
cmake --build "$tsan" -j "$jobs" --target store_tests lookout_tests kernel_model_tests kernel_framework_tests \
  hardware_model_tests osprey_tests prism_tests capture_board_tests capture_driver_backend_tests \
  overlay_driver_backend_tests recorder_core_tests platform_tests search_loop_tests sifter_tests aviexport_tests \
  clipper_tests
stage "threadsanitizer build"
TSAN_OPTIONS="halt_on_error=1" "$tsan/store/store_tests" --gtest_filter='StoreConcurrencyTest.*' --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/kernel/kernel_model_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/drivers/framework/kernel_framework_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/hardware/hardware_model_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/drivers/capture/osprey_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/drivers/display/prism_tests" --gtest_brief=1
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-qt.supp" \
  "$tsan/webviewer/tests/lookout_tests" --gtest_brief=1 \
  --gtest_filter='DisplayThreadTest.*:ViewerHarborTest.*:WebDirectDrawTest.*'
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/capture/capture_board_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/capture/capture_driver_backend_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/outside/overlay/overlay_driver_backend_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/recorder/core/recorder_core_tests" --gtest_brief=1 \
  --gtest_filter='CaptureEngineTest.SixteenChannels*:CaptureDriverTest.*:CaptureEngineTest.AFullStore*:LivePictureTableTest.*:CaptureLiveServerTest.*:IoRig.*:ScheduleTest.*:TourTest.*:PtyTourTest.*:NetManager*:SmtpConnectorTest.*'
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-qt.supp" \
  "$tsan/search/search_loop_tests" --gtest_brief=1 --gtest_filter='DecodeLoopTest.PauseReleaseAndStop*'
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-qt.supp" \
  "$tsan/search/sifter_tests" --gtest_brief=1 --gtest_filter='PlaybackSound.*:PlayRounds.*:PlayControl.*'
TSAN_OPTIONS="halt_on_error=1" "$tsan/platform/platform_tests" --gtest_filter='CrossProcessBusTest.*:ProcessTest.*:ClockSleeperTest.*' \
  --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan/aviexport/aviexport_tests" --gtest_filter='AviExportTest.StopAndProgress' --gtest_brief=1
QT_QPA_PLATFORM=offscreen TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/scripts/tsan-qt.supp" \
  "$tsan/aviexport/clipper_tests" --gtest_brief=1 --gtest_filter='CAviConvertDlgTest.*:ClipperExport.*:ClipperPanelTest.*'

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
