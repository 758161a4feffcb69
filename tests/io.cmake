# The shared output writer and name escaping.
add_executable(io_tests ${FLATSPIN_TEST_DIR}/io_tests.cpp)
target_compile_definitions(io_tests PRIVATE RECORD_BIN="$<TARGET_FILE:flatspin-record>")
target_link_libraries(io_tests PRIVATE fsio GTest::gtest_main)
add_dependencies(io_tests flatspin-record)
flatspin_gtests(io_tests quick)
