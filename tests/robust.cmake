# Robustness: values valid files may hold, bad files through the recorder and the viewer,
# heap failures, memory across many frames, the fuzz target's checks on kept inputs.
add_executable(robust_tests
  ${FLATSPIN_TEST_DIR}/robust_values.cpp ${FLATSPIN_TEST_DIR}/robust_files.cpp
  ${FLATSPIN_TEST_DIR}/robust_faults.cpp ${FLATSPIN_TEST_DIR}/robust_soak.cpp
  ${FLATSPIN_TEST_DIR}/robust_fuzz.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_model.cpp
  ${FLATSPIN_TEST_DIR}/robust_canary.cpp
  ${FLATSPIN_TEST_DIR}/core_support.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
target_include_directories(robust_tests PRIVATE ${FLATSPIN_TEST_DIR} ${CMAKE_SOURCE_DIR}/fuzz
  ${CMAKE_SOURCE_DIR}/src/platform)
target_compile_options(robust_tests PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(robust_tests PRIVATE RECORD_BIN="$<TARGET_FILE:flatspin-record>"
  VIEWER_BIN="$<TARGET_FILE:flatspin>" FUZZ_REGRESS_DIR="${CMAKE_SOURCE_DIR}/fuzz/regress")
target_link_libraries(robust_tests PRIVATE fscore fspc GTest::gtest_main util)
add_dependencies(robust_tests flatspin-record flatspin)
# The viewer on a pseudo-terminal is live.
flatspin_gtests(robust_tests quick TIMEOUT 600 live BadFiles.RefusedWithTheirMessageByTheViewerOnATerminal)
