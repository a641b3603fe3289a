# Project-wide compile settings and the helpers every module uses.

# Programs and libraries also find the libraries beside themselves, as on a
# backup disc's player folder, where the build's folders do not exist.
set(CMAKE_BUILD_RPATH "\$ORIGIN")

add_library(sentry_options INTERFACE)
target_compile_options(sentry_options INTERFACE -Wall -Wextra -Wno-unused-parameter
  $<$<BOOL:${SENTRY_WERROR}>:-Werror>)
target_include_directories(sentry_options INTERFACE
  ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
# The sanitized builds compile at -O1 with line tables only, the test programs'
# own sources at -Og (see sentry_test_programs_og): half the compile time of
# -O2 -g or less, and every report still names its file and line.
if(SENTRY_SANITIZE OR SENTRY_TSAN)
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1 -DNDEBUG")
endif()
# Debian's g++ links with --as-needed, except when a sanitizer is on; the
# sanitized builds ask for it, so that the tests' programs need the same
# libraries as the users' (a library needed only through a symbol that another
# library also defines is dropped in both).
if(SENTRY_SANITIZE)
  target_compile_options(sentry_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(sentry_options INTERFACE -fsanitize=address,undefined -Wl,--as-needed)
endif()
if(SENTRY_TSAN)
  target_compile_options(sentry_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(sentry_options INTERFACE -fsanitize=thread -Wl,--as-needed)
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
  # A ThreadSanitizer build runs the tests of cmake/TsanTests.cmake only.
  if(NOT SENTRY_TSAN)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${SENTRY_TEST_ENVIRONMENT})
  endif()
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


# Whether `target` links `wanted`, directly or through the libraries it links.
function(sentry_links target wanted result)
  set(found FALSE)
  set(queue ${target})
  set(seen "")
  while(queue AND NOT found)
    list(POP_FRONT queue current)
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    # Imported targets are seen only in the folder that found them; what
    # they link is not ours to search.
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(type ${current} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(link ${CMAKE_MATCH_1})
      endif()
      if(link AND NOT link MATCHES "^\\$<|NOTFOUND$")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(sentry_targets_below dir result)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    sentry_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# In the sanitized builds, the sources of every test program (each executable
# that links GoogleTest) compile at -Og: the GoogleTest macros make them the
# largest part of the build, and they are rarely where a test spends its time.
# The libraries they test, the test-support libraries among them, stay at -O1.
function(sentry_test_programs_og)
  if(NOT (SENTRY_SANITIZE OR SENTRY_TSAN))
    return()
  endif()
  sentry_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      sentry_links(${target} GTest::gtest with_gtest)
      if(with_gtest)
        target_compile_options(${target} PRIVATE -Og)
      endif()
    endif()
  endforeach()
endfunction()
