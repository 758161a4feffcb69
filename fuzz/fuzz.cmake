# The fuzz target (libFuzzer, clang only) and the program that writes its seed corpus.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "FLATSPIN_FUZZ needs clang (libFuzzer): configure with CXX=clang++")
endif()
# Coverage for the fuzzer over everything a model file reaches: the core and the machine.
# No float division by zero either: a face without area must never reach one.
target_compile_options(fscore PRIVATE -fsanitize=fuzzer-no-link -fsanitize=float-divide-by-zero)
target_compile_options(fspc PRIVATE -fsanitize=fuzzer-no-link)
add_executable(fuzz_model ${CMAKE_SOURCE_DIR}/fuzz/fuzz_model.cpp)
target_compile_options(fuzz_model PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_model PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_model PRIVATE fscore fspc)
add_executable(fuzz-seeds ${CMAKE_SOURCE_DIR}/fuzz/mkseeds.cpp ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
