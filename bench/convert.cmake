# The converter on meshes of millions of faces, written by the benchmark itself.
add_executable(bench_convert ${CMAKE_CURRENT_SOURCE_DIR}/convert_bench.cpp)
target_link_libraries(bench_convert PRIVATE fsconvert benchmark::benchmark)
