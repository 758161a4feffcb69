# The recorder's outputs and its GIF, through the real binary.
add_executable(record_tests ${FLATSPIN_TEST_DIR}/record_tests.cpp)
target_compile_definitions(record_tests PRIVATE
  RECORD_BIN="$<TARGET_FILE:flatspin-record>" MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(record_tests PRIVATE fsoutputs fskit GIF::GIF PNG::PNG ZLIB::ZLIB GTest::gtest_main)
add_dependencies(record_tests flatspin-record models)
flatspin_gtests(record_tests quick TIMEOUT 600
  slow RecorderOutputs.ASignalAtAnyMomentLeavesEveryOutputAllNewOrAllAsItWas)
