# flatspin: the live viewer with its window and terminal presenters.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CHAFA REQUIRED IMPORTED_TARGET chafa)
find_package(Threads REQUIRED)
add_executable(flatspin src/platform/viewer.cpp src/platform/window.cpp src/platform/terminal.cpp)
target_compile_definitions(flatspin PRIVATE FLATSPIN_VERSION="${PROJECT_VERSION}")
target_link_libraries(flatspin PRIVATE fscore fspc PkgConfig::SDL2 PkgConfig::CHAFA Threads::Threads)
