# The recorder's thumbnail and its runs over several models (--out-dir), through the binary;
# the thumbnailer as a file manager runs it, from an installed tree.
add_executable(record_batch_tests ${FLATSPIN_TEST_DIR}/record_batch_tests.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp)
target_include_directories(record_batch_tests PRIVATE ${FLATSPIN_TEST_DIR})
target_compile_definitions(record_batch_tests PRIVATE
  RECORD_BIN="$<TARGET_FILE:flatspin-record>" MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(record_batch_tests PRIVATE fscore fspc PNG::PNG GTest::gtest_main util)
add_dependencies(record_batch_tests flatspin-record models)
flatspin_gtests(record_batch_tests quick TIMEOUT 300 slow RecorderBatch.ProgressBarOnATerminalOnly)
add_test(NAME thumbnailer COMMAND bash ${FLATSPIN_TEST_DIR}/thumbnailer_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(thumbnailer PROPERTIES TIMEOUT 300 LABELS package)
