# quor_add_gtest(NAME <target> SOURCES <files...> LIBS <libs...> [LABELS <labels...>] [TIMEOUT s])
# One test executable per unit; CTest runs it as one test carrying the given labels (default: unit).
function(quor_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE QUOR_FIXTURES_DIR="${QUOR_FIXTURES_DIR}"
                             QUOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin" QUOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# quor_add_qtest: a Qt Test (or GoogleTest with widgets) run under the offscreen platform, label gui.
function(quor_add_qtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  quor_add_gtest(NAME ${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS} LABELS gui
                 TIMEOUT ${T_TIMEOUT} ENV "QT_QPA_PLATFORM=offscreen")
endfunction()
