# flatspin-convert and the library behind it (fsconvert), which the viewer and the recorder
# use to open mesh files directly: every format assimp reads into a model file.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
pkg_check_modules(SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
find_package(meshoptimizer REQUIRED)
add_library(fsconvert STATIC src/convert/convert_lib.cpp src/convert/convert_axes.cpp
  src/convert/convert_finish.cpp src/convert/reader_child.cpp src/convert/reader_parent.cpp
  src/convert/convert_io.cpp src/convert/convert_fast.cpp src/convert/convert_off.cpp src/convert/convert_gltf.cpp
  src/convert/convert_poly.cpp src/convert/convert_mesh.cpp src/convert/convert_cluster.cpp src/convert/reader_sandbox.cpp
  src/convert/convert_orient.cpp src/convert/convert_own.cpp)
target_include_directories(fsconvert PUBLIC src/convert PRIVATE include)
target_include_directories(fsconvert SYSTEM PRIVATE third_party/cgltf)
target_link_libraries(fsconvert PUBLIC fscore fsio PRIVATE PkgConfig::ASSIMP PkgConfig::SECCOMP meshoptimizer::meshoptimizer)
add_executable(flatspin-convert src/programs/convert.cpp)
target_link_libraries(flatspin-convert PRIVATE fscli fsconvert fsio fscore)
