# The converter's tests: the real flatspin-convert on files the tests write, the library it is
# a shell over, and the viewer on what it made.
add_executable(convert_tests ${FLATSPIN_TEST_DIR}/convert_tests.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp)
target_include_directories(convert_tests PRIVATE ${FLATSPIN_TEST_DIR})
target_compile_definitions(convert_tests PRIVATE CONVERT_BIN="$<TARGET_FILE:flatspin-convert>" MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(convert_tests PRIVATE fsconvert fscore fspc GTest::gtest_main)
add_dependencies(convert_tests flatspin-convert models)
flatspin_gtests(convert_tests quick TIMEOUT 600
  slow ConvertLarge.* ConvertReads.DamagedFilesEndWithinTheirLimits)
