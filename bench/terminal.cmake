# The terminal renderer on recorded pictures of a spinning model: bytes and CPU per picture.
add_executable(bench_terminal ${CMAKE_CURRENT_SOURCE_DIR}/terminal_bench.cpp)
target_compile_definitions(bench_terminal PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_include_directories(bench_terminal PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_terminal PRIVATE fsterm fscore fspc benchmark::benchmark)
add_dependencies(bench_terminal models)

# The renderer's bytes for a model, to replay into tmux (bench/terminal_tmux_cost.sh).
add_executable(bench_terminal_bytes ${CMAKE_CURRENT_SOURCE_DIR}/terminal_bytes.cpp)
target_compile_definitions(bench_terminal_bytes PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_include_directories(bench_terminal_bytes PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_terminal_bytes PRIVATE fsterm fscore fspc)
add_dependencies(bench_terminal_bytes models)
