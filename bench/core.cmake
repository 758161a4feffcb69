# Frame and filler benchmarks: the fast filler and the literal one side by side.
add_library(fs_draw_literal OBJECT ${CMAKE_SOURCE_DIR}/src/scene/draw.cpp)
# The same face pass, built a second time to fill through the literal filler.
target_compile_definitions(fs_draw_literal PRIVATE triangle=tri_literal draw=draw_literal)
target_include_directories(fs_draw_literal PRIVATE ${CMAKE_SOURCE_DIR}/include)
add_executable(bench_frame ${CMAKE_CURRENT_SOURCE_DIR}/frame_bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/tri_literal.cpp $<TARGET_OBJECTS:fs_draw_literal>)
target_include_directories(bench_frame PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(bench_frame PRIVATE fscore fspc benchmark::benchmark)
