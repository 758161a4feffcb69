# The presenters' shared parts.
add_executable(kit_tests ${FLATSPIN_TEST_DIR}/kit_tests.cpp)
target_link_libraries(kit_tests PRIVATE fskit fspc GTest::gtest_main)
flatspin_gtests(kit_tests quick)
