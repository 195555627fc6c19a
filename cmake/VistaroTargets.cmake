# Programs land at the top of the build tree (build/vistaro, build/vistaro-info, ...).
function(vistaro_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# vistaro_test(<name> SOURCES ... [LIBS ...] [QT] [GL] [QTEST] [ENV k=v ...] [TIMEOUT s])
#   default: plain GoogleTest with gtest_main, no display.
#   QT:    GoogleTest inside a QApplication on the offscreen platform.
#   GL:    needs a real X display with OpenGL (Xvfb + Mesa llvmpipe, started by ./test).
#   QTEST: QtTest executable with its own main (QTEST_MAIN); offscreen unless GL.
#   HEADLESS: GoogleTest inside a QGuiApplication on our surfaceless-EGL platform
#          (offscreen OpenGL with no display server; DISPLAY is ignored).
function(vistaro_test name)
  cmake_parse_arguments(T "QT;GL;QTEST;HEADLESS" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_QTEST)
    target_link_libraries(${name} PRIVATE Qt6::Test Qt6::Widgets)
  elseif(T_HEADLESS)
    target_link_libraries(${name} PRIVATE vistaro_test_headlessmain)
  elseif(T_QT OR T_GL)
    target_link_libraries(${name} PRIVATE vistaro_test_qtmain)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env ${T_ENV})
  if(T_GL)
    list(APPEND env "QT_QPA_PLATFORM=xcb" "LIBGL_ALWAYS_SOFTWARE=1")
    set_tests_properties(${name} PROPERTIES LABELS "display")
  elseif(T_QT OR T_QTEST)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# vistaro_parts([GBENCH] [FUZZ <library>]): the calling folder's tests/, bench/ and fuzz/,
# each where it exists. GBENCH: the benchmarks need Google Benchmark. FUZZ: the library is
# instrumented for the fuzzers, which are built only with VISTARO_FUZZ.
function(vistaro_parts)
  cmake_parse_arguments(P "GBENCH" "FUZZ" "" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(P_FUZZ AND VISTARO_FUZZ)
    target_compile_options(${P_FUZZ} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(EXISTS ${dir}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
  if(VISTARO_BENCH AND (benchmark_FOUND OR NOT P_GBENCH) AND EXISTS ${dir}/bench/CMakeLists.txt)
    add_subdirectory(bench)
  endif()
  if(P_FUZZ AND VISTARO_FUZZ AND EXISTS ${dir}/fuzz/CMakeLists.txt)
    add_subdirectory(fuzz)
  endif()
endfunction()
