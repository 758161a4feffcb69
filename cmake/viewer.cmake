# flatspin: the live viewer with its window and terminal presenters.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(CHAFA REQUIRED IMPORTED_TARGET chafa)
pkg_check_modules(TINFO REQUIRED IMPORTED_TARGET tinfo)
find_package(Threads REQUIRED)
find_package(X11 REQUIRED)

# The window presenter on its own, for the viewer and for its tests.
add_library(fswindow STATIC src/platform/window.cpp src/platform/window_thread.cpp
  src/platform/window_keys.cpp src/platform/window_probe.cpp src/platform/window_xerror.cpp
  src/platform/window_scale.cpp src/platform/window_gpu.cpp src/platform/window_xrender.cpp
  src/platform/window_surface.cpp)
# Xlib itself for its error handlers, which SDL's X11 connection uses too.
target_link_libraries(fswindow PUBLIC fspc fskit PkgConfig::SDL2 X11::X11 X11::Xext X11::Xrender Threads::Threads)

# The terminal presenter on its own, for the viewer, its tests and its benchmark.
find_package(ZLIB REQUIRED)
add_library(fsterm STATIC src/platform/terminal.cpp src/platform/term_detect.cpp
  src/platform/term_render.cpp src/platform/term_cells.cpp src/platform/term_bytes.cpp
  src/platform/term_keys.cpp src/platform/term_query.cpp
  src/platform/term_kitty.cpp src/platform/term_sixel.cpp)
target_link_libraries(fsterm PUBLIC fspc fskit PkgConfig::CHAFA PkgConfig::TINFO ZLIB::ZLIB Threads::Threads)

# The table of the live presenters and the choice among them (presenters.cpp).
add_library(fspresenters STATIC src/platform/presenters.cpp)
target_link_libraries(fspresenters PUBLIC fswindow fsterm fspc)

# The viewer.
add_executable(flatspin src/programs/viewer.cpp)
target_link_libraries(flatspin PRIVATE fscli fscore fspresenters fspc Threads::Threads)
