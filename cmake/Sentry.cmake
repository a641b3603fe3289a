# Project-wide compile settings and the helpers every module uses.

add_library(sentry_options INTERFACE)
target_compile_options(sentry_options INTERFACE -Wall -Wextra -Wno-unused-parameter
  $<$<BOOL:${SENTRY_WERROR}>:-Werror>)
target_include_directories(sentry_options INTERFACE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
if(SENTRY_SANITIZE)
  target_compile_options(sentry_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(sentry_options INTERFACE -fsanitize=address,undefined)
endif()
if(SENTRY_TSAN)
  target_compile_options(sentry_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sentry_options INTERFACE -fsanitize=thread)
endif()

# sentry_library(<name> [SHARED|STATIC] SOURCES ... [LIBS ...])
function(sentry_library name)
  cmake_parse_arguments(ARG "SHARED;STATIC" "" "SOURCES;LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC sentry_options ${ARG_LIBS})
endfunction()

# sentry_test(<name> SOURCES ... [LIBS ...]): one GoogleTest program, its tests registered with CTest.
function(sentry_test name)
  if(NOT SENTRY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sentry_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endfunction()

# sentry_bench(<name> SOURCES ... [LIBS ...] [INCLUDES ...]): one Google Benchmark program under bench/.
function(sentry_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  # Skipped when a module it measures is not part of this build (see SENTRY_ONLY).
  foreach(lib IN LISTS ARG_LIBS)
    if(NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sentry_options ${ARG_LIBS} benchmark::benchmark_main)
  target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
endfunction()
