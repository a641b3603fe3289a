# Project-wide compile settings and the helpers every module uses.

# Programs and libraries also find the libraries beside themselves, as on a
# backup disc's player folder, where the build's folders do not exist.
set(CMAKE_BUILD_RPATH "\$ORIGIN")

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

# The sanitizers' options of every test. Two properties of one value each:
# gtest_discover_tests flattens a list value, so one ENVIRONMENT of two
# variables would lose the second.
set(SENTRY_TEST_ENVIRONMENT
  ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1"
  ENVIRONMENT_MODIFICATION "UBSAN_OPTIONS=set:print_stacktrace=1")

# sentry_test(<name> SOURCES ... [LIBS ...]): one GoogleTest program, its tests registered with CTest.
function(sentry_test name)
  if(NOT SENTRY_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE sentry_options ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${SENTRY_TEST_ENVIRONMENT})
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

# sentry_fuzz_target(<name> SOURCES ... [INSTRUMENTED ...] [LIBS ...] [REPLAY_LIBS ...] [RUNS n]):
# a fuzz target (a source that defines LLVMFuzzerTestOneInput).
# - With the tests: <name>_replay, the target with the plain driver of
#   platform/testing/FuzzReplayMain.cpp, linked with LIBS and REPLAY_LIBS and
#   registered as a test that replays a fixed-seed campaign of RUNS inputs.
# - With clang: <name>, the libFuzzer build for local runs; the INSTRUMENTED
#   sources (the library under test) are compiled into it so that the fuzzer
#   sees their coverage, and it links LIBS only.
function(sentry_fuzz_target name)
  cmake_parse_arguments(ARG "" "RUNS" "SOURCES;INSTRUMENTED;LIBS;REPLAY_LIBS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  if(SENTRY_TESTS)
    add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/FuzzReplayMain.cpp)
    target_link_libraries(${name}_replay PRIVATE sentry_options ${ARG_LIBS} ${ARG_REPLAY_LIBS})
    add_test(NAME ${name}_replay COMMAND ${name}_replay --runs ${ARG_RUNS} --seed 1)
    set_tests_properties(${name}_replay PROPERTIES ${SENTRY_TEST_ENVIRONMENT})
  endif()
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name} ${ARG_SOURCES} ${ARG_INSTRUMENTED})
    target_link_libraries(${name} PRIVATE sentry_options ${ARG_LIBS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endfunction()
