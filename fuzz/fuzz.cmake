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

# The converter's own readers of OBJ, STL, PLY, OFF and glTF, one target a format, the PLY header scan,
# and the program that writes their seeds from the mesh table. The readers need nothing of
# assimp: they are built here on their own, with coverage.
add_library(fsreaders_fuzz STATIC ${CMAKE_SOURCE_DIR}/src/convert/convert_fast.cpp ${CMAKE_SOURCE_DIR}/src/convert/convert_off.cpp
  ${CMAKE_SOURCE_DIR}/src/convert/convert_gltf.cpp
  ${CMAKE_SOURCE_DIR}/src/convert/convert_poly.cpp)
target_include_directories(fsreaders_fuzz PUBLIC ${CMAKE_SOURCE_DIR}/src/convert)
target_include_directories(fsreaders_fuzz SYSTEM PRIVATE ${CMAKE_SOURCE_DIR}/third_party/cgltf)
target_compile_options(fsreaders_fuzz PRIVATE -fsanitize=fuzzer-no-link -fsanitize=float-divide-by-zero)
foreach(ext obj stl ply off gltf)
  add_executable(fuzz_${ext} ${CMAKE_SOURCE_DIR}/fuzz/fuzz_reader.cpp)
  target_compile_definitions(fuzz_${ext} PRIVATE FUZZ_EXT="${ext}")
  target_compile_options(fuzz_${ext} PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_${ext} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${ext} PRIVATE fsreaders_fuzz)
endforeach()
add_executable(fuzz_plyhead ${CMAKE_SOURCE_DIR}/fuzz/fuzz_plyhead.cpp)
target_compile_definitions(fuzz_plyhead PRIVATE FUZZ_TARGET)
target_compile_options(fuzz_plyhead PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_plyhead PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_plyhead PRIVATE fsreaders_fuzz)
add_executable(fuzz-reader-seeds ${CMAKE_SOURCE_DIR}/fuzz/mkreaderseeds.cpp ${CMAKE_SOURCE_DIR}/fuzz/mesh_cases.cpp)
# The whole-number check of the programs' options, with coverage of the command-line library.
target_compile_options(fscli PRIVATE -fsanitize=fuzzer-no-link)
add_executable(fuzz_whole ${CMAKE_SOURCE_DIR}/fuzz/fuzz_whole.cpp)
target_compile_options(fuzz_whole PRIVATE -fsanitize=fuzzer)
target_link_options(fuzz_whole PRIVATE -fsanitize=fuzzer)
target_link_libraries(fuzz_whole PRIVATE fscli)
