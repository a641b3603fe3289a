# The window layout manager and the skinned controls that the recorder, the
# search and export programs and the web viewer share (ui/controls/). Included
# once, from ui/CMakeLists.txt or, before that, from skins/CMakeLists.txt;
# paths are absolute so that either works.
if(TARGET ui_controls)
  return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)

set(UI_CONTROLS_DIR ${CMAKE_CURRENT_LIST_DIR}/controls)

# The layout manager alone: the skin libraries carry a copy of it.
sentry_library(ui_coordinate STATIC
  SOURCES ${UI_CONTROLS_DIR}/CCoordinateManager.cpp ${UI_CONTROLS_DIR}/CCoordinateManager.h
  LIBS Qt6::Widgets)

file(GLOB UI_CONTROLS_SOURCES CONFIGURE_DEPENDS ${UI_CONTROLS_DIR}/*.cpp ${UI_CONTROLS_DIR}/*.h)
list(FILTER UI_CONTROLS_SOURCES EXCLUDE REGEX "CCoordinateManager\\.(cpp|h)$")
sentry_library(ui_controls STATIC SOURCES ${UI_CONTROLS_SOURCES}
  LIBS ui_coordinate ui_layer Qt6::Widgets Qt6::Gui Qt6::Core)
set_target_properties(ui_controls PROPERTIES AUTOMOC ON)

if(SENTRY_TESTS AND COMMAND sentry_gui_test)
  file(GLOB UI_CONTROLS_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tests/controls/*.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/controls/*.h)
  if(UI_CONTROLS_TESTS)
    sentry_gui_test(ui_controls_tests SOURCES ${UI_CONTROLS_TESTS} LIBS ui_controls)
    target_include_directories(ui_controls_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/controls)
  endif()
endif()

# The reference screenshots of the drive list, font combo, grids, calendar and
# time bar.
if(TARGET ui_controls_tests)
  target_compile_definitions(ui_controls_tests PRIVATE
    UI_CONTROLS_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/tests/controls/data")
endif()
