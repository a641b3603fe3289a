#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite; the store's
# sixteen-writer path, the kernel model with the driver framework and the web
# viewer's picture threads, the recorder's capture, encode and mail threads, the
# search panel's decode, presentation and sound threads, the AVI export thread and
# the message bus across processes also run under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

tsan=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_TSAN=ON -DSENTRY_BENCH=OFF \
  -DSENTRY_ONLY="include;platform;outside/logger;store;watermark;motion;codec;outside/decoder;outside/courier;net;ui;webviewer;outside/kernel;outside/hardware;drivers;outside/capture;outside/audio;outside/overlay;devices;recorder;skins;search;aviexport" >/dev/null
cmake --build "$tsan" -j "$jobs" --target store_tests lookout_tests kernel_model_tests kernel_framework_tests \
  hardware_model_tests osprey_tests prism_tests capture_board_tests capture_driver_backend_tests \
  overlay_driver_backend_tests recorder_core_tests platform_tests search_loop_tests sifter_tests aviexport_tests \
  clipper_tests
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

# The README's Release build, whose programs the release suite (label
# "release") installs and runs.
release=${RELEASE_BUILD_DIR:-build-release}
cmake -S . -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSENTRY_TESTS=OFF >/dev/null
cmake --build "$release" -j "$jobs"

build=${BUILD_DIR:-build-test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSENTRY_SANITIZE=ON \
  -DSENTRY_RELEASE_BUILD="$(cd "$release" && pwd)" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
