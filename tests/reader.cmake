# The mesh reader's child: its walls, and its bounds on hostile shapes.
add_executable(reader_tests ${FLATSPIN_TEST_DIR}/reader_tests.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp)
target_include_directories(reader_tests PRIVATE ${FLATSPIN_TEST_DIR})
target_compile_definitions(reader_tests PRIVATE CONVERT_BIN="$<TARGET_FILE:flatspin-convert>")
target_link_libraries(reader_tests PRIVATE fsconvert fscore fspc GTest::gtest_main)
add_dependencies(reader_tests flatspin-convert)
flatspin_gtests(reader_tests quick TIMEOUT 300)
