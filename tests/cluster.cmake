# The converter's vertex clustering against meshoptimizer's (Debian's library, linked here only).
add_executable(cluster_tests ${FLATSPIN_TEST_DIR}/cluster_tests.cpp)
target_link_libraries(cluster_tests PRIVATE fsconvert meshoptimizer::meshoptimizer GTest::gtest_main)
gtest_discover_tests(cluster_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS quick)
