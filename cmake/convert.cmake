# flatspin-convert: mesh files of every format assimp reads into model files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
find_package(meshoptimizer REQUIRED)
add_executable(flatspin-convert tools/convert.cpp tools/convert_mesh.cpp)
target_include_directories(flatspin-convert PRIVATE include)
target_link_libraries(flatspin-convert PRIVATE fscore PkgConfig::ASSIMP meshoptimizer::meshoptimizer)
