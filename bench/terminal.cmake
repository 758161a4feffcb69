# The terminal renderer on recorded pictures of a spinning model: bytes and CPU per picture.
add_executable(bench_terminal ${CMAKE_CURRENT_SOURCE_DIR}/terminal_bench.cpp)
target_compile_definitions(bench_terminal PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(bench_terminal PRIVATE fsterm fscore fspc benchmark::benchmark)
add_dependencies(bench_terminal models)
