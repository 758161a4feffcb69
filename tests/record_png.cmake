# The recorder's PNG frames of real pictures: their size beside optipng -o2, their pixels, and
# the deflate stream of rows of any kind.
add_executable(record_png_tests ${FLATSPIN_TEST_DIR}/record_png_tests.cpp)
target_compile_definitions(record_png_tests PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_include_directories(record_png_tests PRIVATE ${FLATSPIN_TEST_DIR})
target_link_libraries(record_png_tests PRIVATE fscore fspc fskit fsoutputs PNG::PNG ZLIB::ZLIB GTest::gtest_main)
add_dependencies(record_png_tests models)
flatspin_gtests(record_png_tests quick)
