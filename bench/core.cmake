# Frame and filler benchmarks: the program's frame and the literal steps side by side.
add_executable(bench_frame ${CMAKE_CURRENT_SOURCE_DIR}/frame_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/tri_literal.cpp ${CMAKE_SOURCE_DIR}/tests/core_literal.cpp
  ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
target_include_directories(bench_frame PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(bench_frame PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(bench_frame PRIVATE fscore fspc benchmark::benchmark)
add_dependencies(bench_frame models)
