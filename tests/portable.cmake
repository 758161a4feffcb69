# The core's portable branches (no SSE intrinsics, no AVX2 copies: what the web build compiles),
# built natively as a second core and run through the core's tables and its frame against the
# literal steps, so that a fault there shows before the page is built.
add_library(fscore_portable STATIC ${FLATSPIN_CORE_SOURCES})
target_include_directories(fscore_portable PUBLIC ${CMAKE_SOURCE_DIR}/include PRIVATE ${CMAKE_SOURCE_DIR}/src)
flatspin_portable(fscore_portable)
add_executable(core_portable_tests
  ${FLATSPIN_TEST_DIR}/core_geom.cpp ${FLATSPIN_TEST_DIR}/core_sort.cpp
  ${FLATSPIN_TEST_DIR}/core_raster.cpp ${FLATSPIN_TEST_DIR}/core_draw.cpp
  ${FLATSPIN_TEST_DIR}/core_frame.cpp ${FLATSPIN_TEST_DIR}/core_literal.cpp
  ${FLATSPIN_TEST_DIR}/tri_literal.cpp ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
target_include_directories(core_portable_tests PRIVATE ${FLATSPIN_TEST_DIR} ${CMAKE_SOURCE_DIR}/fuzz
  ${CMAKE_SOURCE_DIR}/src)
target_compile_options(core_portable_tests PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(core_portable_tests PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(core_portable_tests PRIVATE fscore_portable fspc GTest::gtest_main)
add_dependencies(core_portable_tests models)
# The filler has no branch of its own for a target without SSE, so its long property test
# (label slow in core_tests) is not run twice.
gtest_discover_tests(core_portable_tests DISCOVERY_TIMEOUT 60 TEST_PREFIX portable.
  TEST_FILTER "-Raster.PropertyFastEqualsRules" PROPERTIES TIMEOUT 120 LABELS quick)
