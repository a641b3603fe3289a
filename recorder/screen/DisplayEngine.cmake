# The display engine on the GUI layer's surfaces (the live view of the
# surveillance window). Included from recorder/screen/CMakeLists.txt.
set(DISPLAY_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
sentry_library(SentryDisplay STATIC
  SOURCES ${DISPLAY_ENGINE_DIR}/CScreenDisplay.cpp ${DISPLAY_ENGINE_DIR}/CScreenDisplay.h
  LIBS SentryCore ui_layer ui_coordinate Qt6::Gui)

if(SENTRY_TESTS AND COMMAND sentry_gui_test)
  sentry_gui_test(recorder_display_tests SOURCES ${DISPLAY_ENGINE_DIR}/tests/display/ScreenDisplayTest.cpp
    LIBS SentryDisplay)
  target_compile_definitions(recorder_display_tests PRIVATE
    DISPLAY_REFERENCE_DIR="${DISPLAY_ENGINE_DIR}/tests/display/reference")
endif()
