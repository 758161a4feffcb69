# Installing: the three programs, the bundled models, man pages and bash completions; and a
# Debian package of the same tree (cpack -G DEB).
include(GNUInstallDirs)
install(TARGETS flatspin flatspin-record flatspin-convert RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The models are installed from models/CMakeLists.txt, where they are made.

# Man pages, made from each program's --help and the sections in man/*.h2m.
find_program(HELP2MAN help2man)
set(FLATSPIN_MAN_PAGES)
if(HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  foreach(prog flatspin flatspin-record flatspin-convert)
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1)
    add_custom_command(OUTPUT ${page} ${page}.gz
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr
              --include=${CMAKE_SOURCE_DIR}/man/${prog}.h2m --output=${page} $<TARGET_FILE:${prog}>
      COMMAND gzip -9n -c ${page} > ${page}.gz
      DEPENDS ${prog} ${CMAKE_SOURCE_DIR}/man/${prog}.h2m
      COMMENT "Making the man page of ${prog}")
    list(APPEND FLATSPIN_MAN_PAGES ${page})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  add_custom_target(man ALL DEPENDS ${FLATSPIN_MAN_PAGES})
else()
  message(WARNING "help2man not found: no man pages are made (scripts/setup.sh installs it)")
endif()

foreach(prog flatspin flatspin-record flatspin-convert)
  install(FILES ${CMAKE_SOURCE_DIR}/completions/flatspin.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${prog})
endforeach()

# The file managers' thumbnailer (freedesktop), written when installing (see the script).
configure_file(${CMAKE_SOURCE_DIR}/packaging/thumbnailer.cmake.in ${CMAKE_BINARY_DIR}/packaging/thumbnailer.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/packaging/thumbnailer.cmake)
install(FILES ${CMAKE_BINARY_DIR}/packaging/flatspin.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# The package's own documents: copyright and a changelog, compressed as Debian wants them.
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flatspin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "flatspin developers <flatspin@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spins a solid 3D model as flat-shaded gray triangles")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "flatspin shows a model spinning on an emulated 320x200 PC display, in a
desktop window or in a terminal (kitty, sixel, block symbols or 240
colours). It opens mesh files (OBJ, STL, PLY, OFF, glTF and the other
formats of the assimp library) directly. flatspin-record runs it headless
and writes GIF, PNG and raw frames; flatspin-convert turns a mesh into a
model file.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs use at run time without linking it: the completions' loader, terminfo
# entries of the terminals beyond the few in ncurses-base (kitty, mlterm, foot, ...), and the
# OpenGL and EGL libraries with Mesa's drivers, which SDL loads for the window's renderer
# (without them it draws in software).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion, ncurses-term, libgl1, libegl1, libgl1-mesa-dri")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
