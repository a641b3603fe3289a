# The ThreadSanitizer step of the test command: the test programs whose
# threads it checks, each with the GoogleTest filter of the tests it runs
# (empty for all of them). In a build with SENTRY_TSAN each line becomes one
# CTest test labelled "tsan", and its program is built from its support
# sources and the sources that hold those tests only; the target tsan_tests
# builds them all. To run a test under ThreadSanitizer, add it here.
set(SENTRY_TSAN_TESTS
  "store_tests|StoreConcurrencyTest.*"
  "kernel_model_tests|"
  "kernel_framework_tests|"
  "hardware_model_tests|"
  "osprey_tests|"
  "prism_tests|"
  "lookout_tests|DisplayThreadTest.*:ViewerHarborTest.*:WebDirectDrawTest.*"
  "capture_board_tests|"
  "capture_driver_backend_tests|"
  "overlay_driver_backend_tests|"
  "recorder_core_tests|CaptureEngineTest.SixteenChannels*:CaptureDriverTest.*:CaptureEngineTest.AFullStore*:LivePictureTableTest.*:CaptureLiveServerTest.*:IoRig.*:ScheduleTest.*:TourTest.*:PtyTourTest.*:NetManager*:SmtpConnectorTest.*:EngineSharedFieldsTest.*"
  "search_loop_tests|DecodeLoopTest.PauseReleaseAndStop*"
  "sifter_tests|PlaybackSound.*:PlayRounds.*:PlayControl.*:WorkerWait.*"
  "platform_tests|CrossProcessBusTest.*:ProcessTest.*:ClockSleeperTest.*"
  "aviexport_tests|AviExportTest.StopAndProgress"
  "clipper_tests|CAviConvertDlgTest.*:ClipperExport.*:ClipperPanelTest.*"
)

# Keeps of `target`'s sources those that define no test, and those that
# define a test of a suite that `filter` names.
function(sentry_tsan_sources target filter)
  if(filter STREQUAL "")
    return()
  endif()
  set(suites "")
  string(REPLACE ":" ";" patterns "${filter}")
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
    string(REPLACE "*" ".*" suite "${suite}")
    list(APPEND suites "^${suite}$")
  endforeach()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(kept "")
  foreach(source IN LISTS sources)
    set(path ${source})
    if(NOT IS_ABSOLUTE ${path})
      set(path ${dir}/${source})
    endif()
    set(keep TRUE)
    if(source MATCHES "\\.cpp$" AND EXISTS ${path})
      file(STRINGS ${path} tests REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
      if(tests)
        set(keep FALSE)
        foreach(line IN LISTS tests)
          string(REGEX REPLACE "^[A-Z_]+\\( *([A-Za-z0-9_]+).*$" "\\1" suite "${line}")
          foreach(wanted IN LISTS suites)
            if(suite MATCHES "${wanted}")
              set(keep TRUE)
            endif()
          endforeach()
        endforeach()
      endif()
    endif()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

function(sentry_tsan_tests)
  if(NOT SENTRY_TSAN OR NOT SENTRY_TESTS)
    return()
  endif()
  add_custom_target(tsan_tests)
  foreach(entry IN LISTS SENTRY_TSAN_TESTS)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 target)
    list(LENGTH fields count)
    set(filter "")
    if(count GREATER 1)
      list(GET fields 1 filter)
    endif()
    if(NOT TARGET ${target})
      continue()
    endif()
    sentry_tsan_sources(${target} "${filter}")
    add_dependencies(tsan_tests ${target})
    set(arguments --gtest_brief=1)
    if(filter)
      list(APPEND arguments "--gtest_filter=${filter}")
    endif()
    add_test(NAME tsan.${target} COMMAND ${target} ${arguments})
    set_tests_properties(tsan.${target} PROPERTIES LABELS tsan
      ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 suppressions=${PROJECT_SOURCE_DIR}/scripts/tsan-qt.supp"
      ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen")
  endforeach()
endfunction()
