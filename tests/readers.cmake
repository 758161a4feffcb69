# The two mesh readers held to one model: the mesh table through the general reader and
# through the converter's own readers, and the polygon splitting on its own.
add_executable(readers_tests ${FLATSPIN_TEST_DIR}/readers_tests.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/mesh_cases.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_reader.cpp ${CMAKE_SOURCE_DIR}/fuzz/fuzz_plyhead.cpp)
target_include_directories(readers_tests PRIVATE ${FLATSPIN_TEST_DIR} ${CMAKE_SOURCE_DIR}/fuzz)
target_compile_definitions(readers_tests PRIVATE CONVERT_BIN="$<TARGET_FILE:flatspin-convert>"
  FUZZ_REGRESS_DIR="${CMAKE_SOURCE_DIR}/fuzz/regress")
target_link_libraries(readers_tests PRIVATE fsconvert fscore fspc GTest::gtest_main)
add_dependencies(readers_tests flatspin-convert)
gtest_discover_tests(readers_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS quick)
