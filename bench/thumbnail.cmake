# The thumbnailer's command on a 1 MB STL, end to end, and the converter alone on it.
add_executable(bench_thumbnail ${CMAKE_CURRENT_SOURCE_DIR}/thumb_bench.cpp)
target_compile_definitions(bench_thumbnail PRIVATE RECORD_BIN="$<TARGET_FILE:flatspin-record>")
target_link_libraries(bench_thumbnail PRIVATE fsconvert benchmark::benchmark)
add_dependencies(bench_thumbnail flatspin-record)
