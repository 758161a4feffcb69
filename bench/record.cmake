# The recorder's GIF: its writing time and bytes, beside gifsicle -O3 of the same GIF.
add_executable(bench_gif ${CMAKE_CURRENT_SOURCE_DIR}/gif_bench.cpp)
target_compile_definitions(bench_gif PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_include_directories(bench_gif PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_gif PRIVATE fscore fspc fskit fsoutputs ZLIB::ZLIB benchmark::benchmark)
add_dependencies(bench_gif models)
