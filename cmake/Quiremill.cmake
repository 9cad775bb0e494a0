# Build helpers shared by every folder. One way to add a library, a test, a
# fuzz target or a benchmark, whatever the build kind.

# QM_KIND: host (g++), win (mingw-w64 PE) or winelib (wineg++).
if(NOT DEFINED QM_KIND)
  set(QM_KIND host)
endif()
set(QM_HOST OFF)
set(QM_WIN OFF)
set(QM_WINELIB OFF)
if(QM_KIND STREQUAL "host")
  set(QM_HOST ON)
elseif(QM_KIND STREQUAL "win")
  set(QM_WIN ON)
elseif(QM_KIND STREQUAL "winelib")
  set(QM_WINELIB ON)
else()
  message(FATAL_ERROR "unknown QM_KIND '${QM_KIND}'")
endif()
# Win32 code is built in the win and winelib kinds.
set(QM_WIN32 OFF)
if(QM_WIN OR QM_WINELIB)
  set(QM_WIN32 ON)
  enable_language(RC)
  add_compile_definitions(NOMINMAX WIN32_LEAN_AND_MEAN)
endif()
# The 32-bit programs (viewer, engine, service) and the libraries only they
# use are built in the i686 win kind; the x86_64 one builds the 64-bit
# deliverables (converter library, port monitor) and what they need.
set(QM_PE32 OFF)
if(QM_WIN AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QM_PE32 ON)
endif()
if(QM_WIN)
  # M_PI and its kin, which the C runtime's <cmath> gives only on request.
  add_compile_definitions(_USE_MATH_DEFINES)
endif()
# The tests that still run from winelib ELF programs: the engine's replay
# fuzz test ends in a heap fault inside Wine's 32-bit metafile recorder.
set(QM_WINELIB_TESTS vectrel_replay_fuzz_test)
if(QM_WINELIB)
  # wineg++ reports Wine's folders as its own; /usr/include is still implicit and
  # must never be passed as -isystem (it would break the C++ library's headers).
  list(APPEND CMAKE_C_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
  list(APPEND CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES /usr/include)
  # Shims that let Linux library headers (GoogleTest, gSOAP) see Linux.
  include_directories(BEFORE ${CMAKE_SOURCE_DIR}/cmake/winelib-include)
  set(CMAKE_EXECUTABLE_SUFFIX .exe)
endif()

option(QM_SANITIZE "AddressSanitizer and UndefinedBehaviorSanitizer (host only)" OFF)
option(QM_FUZZ "libFuzzer targets (host, clang only)" OFF)
set(QM_TEST_TIMEOUT 120 CACHE STRING "Per-test time-out in seconds")
set(QM_FUZZ_SECONDS 60 CACHE STRING "How long CI runs each fuzz target")
# A fixed seed makes a run repeat the one before it on the same code, so a
# green build stays green until the code or the corpus changes; 0 draws a new
# seed each run.
set(QM_FUZZ_SEED 1 CACHE STRING "libFuzzer seed of the CI runs (0: a new one each run)")

if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QM_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# --- GoogleTest -------------------------------------------------------------
# The fuzz kind builds and runs its fuzz targets only (the unit tests run in
# host and host-asan): there qm_gtest and qm_test make nothing.
if(QM_FUZZ)
  # No GoogleTest.
elseif(QM_HOST)
  find_package(GTest REQUIRED)
  set(qm_gtest_libs GTest::gtest GTest::gmock)
else()
  # Cross and winelib builds compile GoogleTest from Debian's sources, with
  # little optimisation and no debug information: every test binary waits
  # for it.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(qm_gtest_libs gtest gmock)
  foreach(t gtest gmock)
    target_compile_options(${t} PRIVATE -O1 -g0)
  endforeach()
  if(QM_WINELIB)
    # GoogleTest runs on the Linux C library here: build it without the
    # Windows macros that winegcc defines, and let tests see it the same way.
    set(qm_unwin -U_WIN32 -U_WIN64 -U__WIN32__ -U__WIN32 -U__WIN64 -U__WIN64__ -UWIN32 -UWIN64)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE ${qm_unwin})
    endforeach()
  endif()
endif()
# GoogleTest's main, except that a run where tests skipped themselves and
# none failed ends with the code ctest counts as skipped.
set(QM_SKIPPED_EXIT_CODE 77)
if(NOT QM_FUZZ)
  add_library(qm_gtest_main STATIC ${CMAKE_CURRENT_LIST_DIR}/GTestMain.cpp)
  target_compile_definitions(qm_gtest_main PRIVATE QM_SKIPPED_EXIT_CODE=${QM_SKIPPED_EXIT_CODE})
  target_link_libraries(qm_gtest_main PUBLIC ${qm_gtest_libs})
  set(QM_GTEST_MAIN qm_gtest_main)
endif()

# --- Wine test environment --------------------------------------------------
set(QM_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(QM_WINE_ENV
  "WINEPREFIX=${QM_WINEPREFIX}"
  "WINEARCH=${QM_WINEARCH}"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml="
  "QM_BUILD_DIR=${CMAKE_BINARY_DIR}")

if(QM_WIN32)
  # A fresh prefix for every test run, and its wineserver ended afterwards.
  add_test(NAME wine.prefix.create
    COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-prefix.sh create)
  add_test(NAME wine.prefix.stop
    COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-prefix.sh stop)
  set_tests_properties(wine.prefix.create PROPERTIES
    FIXTURES_SETUP wine ENVIRONMENT "${QM_WINE_ENV}" TIMEOUT 300)
  set_tests_properties(wine.prefix.stop PROPERTIES
    FIXTURES_CLEANUP wine ENVIRONMENT "${QM_WINE_ENV}" TIMEOUT 60)
endif()
if(QM_WIN)
  # The host side's judge that runs the Linux tools for the Wine-run tests
  # (shared/testing/HostTools.h), one for the run, beside the prefix.
  find_program(QM_PYTHON3 python3 REQUIRED)
  set(qm_judge_state ${CMAKE_BINARY_DIR}/host-judge.txt)
  add_test(NAME host.judge.start
    COMMAND ${QM_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/host-judge.py start ${qm_judge_state} ${QM_WINEPREFIX})
  add_test(NAME host.judge.stop
    COMMAND ${QM_PYTHON3} ${CMAKE_SOURCE_DIR}/tools/host-judge.py stop ${qm_judge_state})
  set_tests_properties(host.judge.start PROPERTIES FIXTURES_SETUP wine TIMEOUT 30)
  set_tests_properties(host.judge.stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 30)
endif()

# Tests that send real keys, take the foreground window or show a window
# (a message box of a driver or monitor too: a window shown is activated)
# hold the RESOURCE_LOCK "foreground": all Wine tests of a kind share one
# display, and keys meant for one test's window must not land in another's.

# Common properties of every test of this build.
function(qm_test_properties name)
  set(env "")
  if(QM_WIN32)
    set(env "${QM_WINE_ENV}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${QM_TEST_TIMEOUT}
    SKIP_RETURN_CODE ${QM_SKIPPED_EXIT_CODE}
    ENVIRONMENT "${env};QM_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# qm_gtest(name SOURCES a.cpp... [LIBS x...] [DEFS X...] [ARGS ...])
# A GoogleTest binary and its ctest entry; under win and winelib it runs in
# the build's Wine prefix through CMAKE_CROSSCOMPILING_EMULATOR.
# In the fuzz kind it makes nothing: code after it that names the target or
# the test must check if(TARGET name) or pass what it needs through here.
function(qm_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEFS;ARGS" ${ARGN})
  if(QM_FUZZ)
    return()
  endif()
  # winelib runs only what cannot run as PE yet; the rest are PE tests.
  if(QM_WINELIB AND NOT name IN_LIST QM_WINELIB_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${QM_GTEST_MAIN})
  target_compile_definitions(${name} PRIVATE ${T_DEFS})
  add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  qm_test_properties(${name})
endfunction()

# qm_test(name COMMAND ... [ENVIRONMENT VAR=value...]): any other test
# command, with the same environment and any more variables given; nothing
# in the fuzz kind.
function(qm_test name)
  cmake_parse_arguments(T "" "" "COMMAND;ENVIRONMENT" ${ARGN})
  if(QM_FUZZ)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  qm_test_properties(${name})
  if(T_ENVIRONMENT)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${T_ENVIRONMENT})
  endif()
endfunction()

# qm_fuzz(name SOURCES ... LIBS ... CORPUS dir): a libFuzzer target that CI
# runs for QM_FUZZ_SECONDS with seed QM_FUZZ_SEED from its seed corpus; an
# input that fails is kept in build/fuzz-artifacts.
function(qm_fuzz name)
  cmake_parse_arguments(T "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QM_FUZZ)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts)
  file(MAKE_DIRECTORY ${work} ${artifacts})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${QM_FUZZ_SECONDS} -seed=${QM_FUZZ_SEED} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${artifacts}/${name}- ${work} ${T_CORPUS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()

# qm_bench(name [PE] SOURCES ... LIBS ...): a Google Benchmark binary (not a
# test), in the plain host kind (Debian's library) and, with PE, in the PE
# kinds too (the library tools/deps cross-builds).
function(qm_bench name)
  cmake_parse_arguments(T "PE" "" "SOURCES;LIBS" ${ARGN})
  if(QM_SANITIZE OR QM_FUZZ)
    return()
  endif()
  if(NOT QM_HOST AND NOT (T_PE AND QM_KIND STREQUAL "win"))
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} benchmark::benchmark)
  if(QM_KIND STREQUAL "win")
    # shared/testing/PeakMemory.h reads a child's peak working set.
    target_link_libraries(${name} PRIVATE psapi)
  endif()
endfunction()

# qm_win32_library(base SOURCES ... LIBS ... [NARROW_ONLY|WIDE_ONLY]):
# the common-library idiom of one source built twice, as base_w (UNICODE) and
# base_a (narrow).
function(qm_win32_library base)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PUBLIC_INCLUDES" ${ARGN})
  foreach(v w a)
    add_library(${base}_${v} STATIC ${T_SOURCES})
    target_link_libraries(${base}_${v} PUBLIC ${T_LIBS})
    if(T_PUBLIC_INCLUDES)
      target_include_directories(${base}_${v} PUBLIC ${T_PUBLIC_INCLUDES})
    endif()
    if(v STREQUAL "w")
      target_compile_definitions(${base}_${v} PUBLIC UNICODE _UNICODE)
    endif()
  endforeach()
endfunction()

# qm_win32_dll(name DEF file.def SOURCES ... [LIBS ...]): a mingw DLL whose
# export names come from the .def file (undecorated __stdcall names on i686),
# named exactly `name`.dll, with the runtime linked in so Wine needs nothing else.
function(qm_win32_dll name)
  cmake_parse_arguments(T "" "DEF" "SOURCES;LIBS" ${ARGN})
  if(NOT QM_WIN)
    message(FATAL_ERROR "qm_win32_dll(${name}): DLLs are built in the win kind only")
  endif()
  add_library(${name} SHARED ${T_SOURCES} ${T_DEF})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  target_link_options(${name} PRIVATE -Wl,--enable-stdcall-fixup)
  set_target_properties(${name} PROPERTIES PREFIX "")
endfunction()

# --- Third-party libraries --------------------------------------------------
# qm::jpeg, qm::freetype, qm::agg, qm::pcre2, qm::gsoap... in every kind.
include(${CMAKE_CURRENT_LIST_DIR}/deps/QmThirdParty.cmake)
