# The core's own tests: worked examples, the run's trace and exits, the filler's property test.
add_executable(core_tests
  ${FLATSPIN_TEST_DIR}/core_geom.cpp ${FLATSPIN_TEST_DIR}/core_sort.cpp
  ${FLATSPIN_TEST_DIR}/core_raster.cpp ${FLATSPIN_TEST_DIR}/core_draw.cpp
  ${FLATSPIN_TEST_DIR}/core_run.cpp ${FLATSPIN_TEST_DIR}/core_record.cpp
  ${FLATSPIN_TEST_DIR}/core_limits.cpp ${FLATSPIN_TEST_DIR}/core_frame.cpp
  ${FLATSPIN_TEST_DIR}/core_support.cpp ${FLATSPIN_TEST_DIR}/core_literal.cpp
  ${FLATSPIN_TEST_DIR}/tri_literal.cpp ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
target_include_directories(core_tests PRIVATE ${FLATSPIN_TEST_DIR} ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/src)
target_compile_options(core_tests PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(core_tests PRIVATE
  RECORD_BIN="$<TARGET_FILE:flatspin-record>" MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(core_tests PRIVATE fscore fspc GIF::GIF GTest::gtest_main)
add_dependencies(core_tests flatspin-record models)
flatspin_gtests(core_tests quick TIMEOUT 600 slow Raster.PropertyFastEqualsRules)
