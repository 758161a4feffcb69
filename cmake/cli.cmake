# The command-line convention of the three programs (CLI11), bundled models found by name,
# mesh files opened directly.
find_package(CLI11 2.1 REQUIRED CONFIG)
include(GNUInstallDirs)
add_library(fscli STATIC src/platform/cli.cpp src/platform/cli_models.cpp src/platform/cli_meshes.cpp)
target_include_directories(fscli PUBLIC src/platform include)
# The models' place relative to the installed programs, so an installed tree can be moved.
file(RELATIVE_PATH FLATSPIN_MODELS_REL ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR}/flatspin/models)
target_compile_definitions(fscli PRIVATE FLATSPIN_VERSION="${PROJECT_VERSION}"
  FLATSPIN_MODELS_REL="${FLATSPIN_MODELS_REL}")
target_link_libraries(fscli PUBLIC CLI11::CLI11 fsio fscore fsconvert)
