# The machine's hooks for hosts without C++ exceptions (the browser build).
add_executable(machine_hooks_tests ${FLATSPIN_TEST_DIR}/machine_hooks.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp)
target_link_libraries(machine_hooks_tests PRIVATE fscore fspc GTest::gtest_main)
flatspin_gtests(machine_hooks_tests quick)
