# Test registration shared by every folder.
#
# Native builds run tests directly. Windows builds run them under Wine through
# CMAKE_CROSSCOMPILING_EMULATOR: cmake/wine-run.sh starts tests/fixtures/
# winerun.exe, which runs the test as a Windows child process and reports its
# real exit code (wine64 itself often exits 0 after an unhandled crash).
# Every Wine test requires the "wineprefix" fixture, which creates this build
# tree's prefix once and starts its wineserver (and Xvfb) detached.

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

# vorn_test(<name> SOURCES ... [LIBS ...] [WINDOWS_ONLY] [DISPLAY]
#           [TIMEOUT s] [FIXTURES ...])
#   A GoogleTest executable registered as one CTest test. Without
#   WINDOWS_ONLY it is portable and runs natively (host preset) and under
#   Wine (win64-test preset). DISPLAY gives the Wine run the test Xvfb.
#   FIXTURES names further CTest fixtures the test requires.
function(vorn_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;DISPLAY" "TIMEOUT" "SOURCES;LIBS;FIXTURES" ${ARGN})
  if(NOT BUILD_TESTING OR VORN_FUZZ)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(WIN32)
    add_dependencies(${name} winerun)
    set(_env "")
    if(T_DISPLAY)
      set(_env VORN_WINE_DISPLAY=1)
    endif()
    set_tests_properties(${name} PROPERTIES
      FIXTURES_REQUIRED "wineprefix;${T_FIXTURES}"
      FAIL_REGULAR_EXPRESSION "wine: Unhandled"
      ENVIRONMENT "${_env}")
  elseif(T_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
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

# vorn_windows_program(<name> SOURCES ... [LIBS ...] [GUI])
#   A Windows program built beside the updater (test fixtures, helpers):
#   wide entry point (wmain or wWinMain), the static runtime of every
#   Windows build, GUI subsystem with GUI. Windows builds only.
function(vorn_windows_program name)
  cmake_parse_arguments(P "GUI" "" "SOURCES;LIBS" ${ARGN})
  if(NOT WIN32)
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
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)
  endif()
endfunction()
