# Test registration shared by every folder.
#
# Native builds run tests directly. Windows builds run them under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR: cmake/wine-run.sh starts tests/fixtures/
# winerun.exe, which runs the test as a Windows child process and reports its
# real exit code (wine64 itself often exits 0 after an unhandled crash).
# Every Wine test requires the "wineprefix" fixture, which creates this build
# tree's prefix once and starts its wineserver (and Xvfb) detached.
#
# The functions, in short (each is described in full above its definition):
#
#   vorn_test(<name> SOURCES <file>... [LIBS <lib>...]
#             [WINDOWS_ONLY] [DISPLAY] [SERIAL] [SITE_PORTS] [TIMEOUT <seconds>]
#             [FIXTURES <fixture>...] [LOCKS <lock>...]
#             [DEPENDS <target>...] [DEFINITIONS <definition>...])
#       A GoogleTest executable, one CTest test of the same name.
#
#   vorn_pytest(<name> PATH <file-or-folder> [WINE] [SERIAL] [TIMEOUT <seconds>]
#               [FIXTURES <fixture>...] [LOCKS <lock>...] [IGNORE <file>...])
#       A pytest suite, one CTest test, run in the build root with
#       VORN_BUILD_DIR and VORN_SOURCE_DIR set.
#
#   vorn_windows_program(<name> SOURCES <file>... [LIBS <lib>...] [GUI]
#                        [TESTING] [DEPENDS <target>...])
#       A Windows program beside the updater (fixtures, helpers, benchmarks).
#
#   vorn_fuzzer(<name> SOURCES <file>... [LIBS <lib>...] [RUNS <n>])
#       A libFuzzer target and its CTest run (fuzz preset only).
#
# Fixture names (FIXTURES): "wineprefix" (added to every Wine test by
# itself), "dialog_display", "test_ca", "https_service", "trust_packages".
# Lock names (LOCKS): "update_site_ports" (127.0.0.1:443 and 127.0.0.2:443,
# and the prefix's singleton mutex, within one ctest run; SITE_PORTS takes
# the machine-wide lock of the ports too), "https_service_scenario" (the
# shared service's scenario file).

# VORN_WINDOWS_TESTING: this build runs Windows tests (under Wine).
if(WIN32 AND BUILD_TESTING AND NOT VORN_FUZZ)
  set(VORN_WINDOWS_TESTING ON)
else()
  set(VORN_WINDOWS_TESTING OFF)
endif()

if(BUILD_TESTING AND NOT VORN_FUZZ)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest alone: no test uses its mocking library.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources do not build warning-free everywhere; our
  # warnings-as-errors apply to our code only.
  foreach(_t gtest gtest_main)
    if(TARGET ${_t})
      target_compile_options(${_t} PRIVATE -w)
    endif()
  endforeach()
endif()

if(WIN32 AND BUILD_TESTING)
  set(VORN_WINE_RUN ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "/usr/bin/env;VORN_BUILD_DIR=${CMAKE_BINARY_DIR};${VORN_WINE_RUN};${CMAKE_BINARY_DIR}/winerun.exe"
      CACHE STRING "" FORCE)
endif()

if(BUILD_TESTING AND NOT VORN_FUZZ)
  # Debian's Python, which has python3-pytest and cryptography.
  find_program(PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
endif()

# Applies the keywords that every kind of test shares to the CTest test
# <name>: SERIAL, TIMEOUT (default 300), FIXTURES (plus "wineprefix" when
# <wine> is true), LOCKS and ENVIRONMENT.
function(_vorn_test_properties name wine serial timeout fixtures locks environment)
  if(NOT timeout)
    set(timeout 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout})
  if(wine)
    list(PREPEND fixtures wineprefix)
  endif()
  if(fixtures)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
  if(serial)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# vorn_test(<name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [DISPLAY] [SERIAL]
#           [SITE_PORTS] [TIMEOUT s] [FIXTURES ...] [LOCKS ...] [DEPENDS ...]
#           [DEFINITIONS ...])
#   A GoogleTest executable registered as one CTest test.
#   WINDOWS_ONLY  Windows builds only; without it the test is portable and
#                 runs natively (host preset) and under Wine (win64-test).
#   DISPLAY       the Wine run gets the test Xvfb.
#   SERIAL        nothing else runs beside it (RUN_SERIAL).
#   SITE_PORTS    it binds 127.0.0.1:443 and 127.0.0.2:443, the test build's
#                 update sites, which every build tree on the machine uses:
#                 the program runs holding their machine-wide lock
#                 (tests/site_ports_lock.py, the lock the end-to-end tests
#                 take) and this run's update_site_ports lock. Windows only.
#   TIMEOUT       seconds, default 300.
#   FIXTURES      further CTest fixtures the test requires ("wineprefix" is
#                 always required under Wine).
#   LOCKS         CTest resource locks the test holds while it runs.
#   DEPENDS       targets built before the test executable (programs the
#                 test starts).
#   DEFINITIONS   private compile definitions of the test executable.
function(vorn_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;DISPLAY;SERIAL;SITE_PORTS" "TIMEOUT"
                        "SOURCES;LIBS;FIXTURES;LOCKS;DEPENDS;DEFINITIONS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT BUILD_TESTING OR VORN_FUZZ)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(T_SITE_PORTS AND WIN32)
    add_test(NAME ${name}
             COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/tests/site_ports_lock.py
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}>)
    list(APPEND T_LOCKS update_site_ports)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(_env "")
  if(WIN32)
    add_dependencies(${name} winerun)
    set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "wine: Unhandled")
    if(T_DISPLAY)
      set(_env VORN_WINE_DISPLAY=1)
    endif()
  endif()
  _vorn_test_properties(${name} "${WIN32}" "${T_SERIAL}" "${T_TIMEOUT}"
                        "${T_FIXTURES}" "${T_LOCKS}" "${_env}")
endfunction()

# vorn_pytest(<name> PATH <file-or-folder> [WINE] [SERIAL] [TIMEOUT s]
#             [FIXTURES ...] [LOCKS ...] [IGNORE ...])
#   A pytest suite registered as one CTest test, run with Debian's Python in
#   the build root, with VORN_BUILD_DIR (the build tree) and VORN_SOURCE_DIR
#   (the source tree) in its environment. PATH is relative to the calling
#   folder. One file or case of it runs by hand the same way:
#     cd build/<preset> && VORN_BUILD_DIR=$PWD VORN_SOURCE_DIR=<source> \
#       python3 -m pytest -q -p no:cacheprovider <file>[::<case>]
#   WINE      the suite runs Windows programs: Windows builds only, requires
#             "wineprefix". Other suites need no Wine.
#   TIMEOUT   seconds, default 300.
#   FIXTURES  further CTest fixtures the suite requires.
#   SERIAL    nothing else runs beside it (RUN_SERIAL).
#   LOCKS     CTest resource locks the suite holds while it runs.
#   IGNORE    files of a PATH folder left out (registered as suites of
#             their own), relative to the calling folder.
function(vorn_pytest name)
  cmake_parse_arguments(P "WINE;SERIAL" "PATH;TIMEOUT" "FIXTURES;LOCKS;IGNORE" ${ARGN})
  if(P_UNPARSED_ARGUMENTS OR NOT P_PATH)
    message(FATAL_ERROR "vorn_pytest(${name}): PATH missing or unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT BUILD_TESTING OR VORN_FUZZ OR (P_WINE AND NOT WIN32))
    return()
  endif()
  cmake_path(ABSOLUTE_PATH P_PATH BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(_ignored)
  foreach(_file IN LISTS P_IGNORE)
    cmake_path(ABSOLUTE_PATH _file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _ignored --ignore=${_file})
  endforeach()
  add_test(NAME ${name}
           COMMAND ${PYTHON3} -m pytest -q -p no:cacheprovider ${_ignored} ${P_PATH}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  _vorn_test_properties(${name} "${P_WINE}" "${P_SERIAL}" "${P_TIMEOUT}" "${P_FIXTURES}" "${P_LOCKS}"
                        "VORN_BUILD_DIR=${CMAKE_BINARY_DIR};VORN_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# vorn_fuzzer(<name> SOURCES ... [LIBS ...] [RUNS n])
#   A libFuzzer target (fuzz preset only), registered as a CTest test that
#   runs it for a fixed number of inputs from its seed corpus
#   (tests/fuzz/<name>_corpus when present).
function(vorn_fuzzer name)
  cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT VORN_FUZZ)
    return()
  endif()
  if(NOT F_RUNS)
    set(F_RUNS 200000)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(_corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_corpus)
  # libFuzzer adds what it finds to its first corpus folder: that one is in
  # the build tree, the committed seeds are only read.
  set(_work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${_work})
  set(_args -runs=${F_RUNS} -max_len=4096 ${_work})
  if(EXISTS ${_corpus})
    list(APPEND _args ${_corpus})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${_args})
  set_tests_properties(${name} PROPERTIES TIMEOUT 900)
endfunction()

# vorn_windows_program(<name> SOURCES ... [LIBS ...] [GUI] [TESTING]
#                      [DEPENDS ...])
#   A Windows program built beside the updater (test fixtures, helpers,
#   benchmarks): wide entry point (wmain or wWinMain), the static runtime of
#   every Windows build. Windows builds only.
#   GUI      GUI subsystem.
#   TESTING  built only where Windows tests are (win64-test).
#   DEPENDS  targets built before it (programs it starts).
function(vorn_windows_program name)
  cmake_parse_arguments(P "GUI;TESTING" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_windows_program(${name}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT WIN32 OR (P_TESTING AND NOT VORN_WINDOWS_TESTING))
    return()
  endif()
  if(P_GUI)
    add_executable(${name} WIN32 ${P_SOURCES})
  else()
    add_executable(${name} ${P_SOURCES})
  endif()
  if(P_LIBS)
    target_link_libraries(${name} PRIVATE ${P_LIBS})
  endif()
  if(P_DEPENDS)
    add_dependencies(${name} ${P_DEPENDS})
  endif()
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()
