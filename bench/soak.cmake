# flatspin-soak: a long headless run with the process's memory and the model's drift measured.
add_executable(flatspin-soak ${CMAKE_CURRENT_SOURCE_DIR}/soak.cpp ${CMAKE_SOURCE_DIR}/fuzz/seeds.cpp)
target_include_directories(flatspin-soak PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
target_link_libraries(flatspin-soak PRIVATE fscore fspc)
