# The terminal presenter: its renderer and key decoding, and the live viewer in a tmux pane.
add_executable(terminal_tests ${FLATSPIN_TEST_DIR}/terminal_render.cpp)
target_compile_definitions(terminal_tests PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}"
  VIEWER_BIN="$<TARGET_FILE:flatspin>")
target_link_libraries(terminal_tests PRIVATE fsterm fscore fspc GTest::gtest_main util)
add_dependencies(terminal_tests models flatspin)
flatspin_gtests(terminal_tests quick TIMEOUT 300 live TermLive.*
  slow TermRender.CellsOfManyLevelsAreChafas TermRender.KeptAnswersAreChafasOnSmallFaces
  TermRender.ChangesShowWhatAFullRedrawShows)

# A program that faults while the picture is up, for the crash case of the tmux tests.
add_executable(terminal_crash ${FLATSPIN_TEST_DIR}/terminal_crash.cpp)
target_link_libraries(terminal_crash PRIVATE fsterm fspc)

find_program(TMUX_BIN tmux)
if(TMUX_BIN)
  # A fault is handed on to the handler found at the start: the sanitizers' reports end with
  # SIGABRT, an ordinary build by SIGSEGV itself.
  if(FLATSPIN_SANITIZE)
    set(fault_status 134)
  else()
    set(fault_status 139)
  endif()
  add_test(NAME terminal_tmux COMMAND bash ${FLATSPIN_TEST_DIR}/terminal_tmux.sh
    $<TARGET_FILE:flatspin> ${FLATSPIN_MODELS_DIR}/cube.bin $<TARGET_FILE:terminal_crash>
    ${fault_status})
  set_tests_properties(terminal_tmux PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE LABELS live)
else()
  message(WARNING "tmux not found: the live terminal tests are not built (scripts/setup.sh installs it)")
endif()

# The viewer on a pseudo-terminal: refusals, locales, sizes, a terminal that stops reading.
add_executable(terminal_live ${FLATSPIN_TEST_DIR}/terminal_live.cpp)
target_compile_definitions(terminal_live PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}"
  VIEWER_BIN="$<TARGET_FILE:flatspin>")
target_link_libraries(terminal_live PRIVATE fsterm fspc GTest::gtest_main util)
add_dependencies(terminal_live models flatspin)
flatspin_gtests(terminal_live live TIMEOUT 300)

# The kitty and sixel encoders, their output decoded again.
add_executable(terminal_pixel_tests ${FLATSPIN_TEST_DIR}/terminal_pixels.cpp)
target_compile_definitions(terminal_pixel_tests PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}")
target_link_libraries(terminal_pixel_tests PRIVATE fsterm fscore fspc GTest::gtest_main)
add_dependencies(terminal_pixel_tests models)
flatspin_gtests(terminal_pixel_tests quick TIMEOUT 300)


# The viewer inside real terminal emulators under Xvfb: the kind each gets, the picture's place,
# the terminal given back. About 20 s.
add_executable(cell_lines ${FLATSPIN_TEST_DIR}/cell_lines.cpp)
find_program(XVFB_BIN Xvfb)
if(XVFB_BIN)
  add_test(NAME terminal_emulators COMMAND bash ${FLATSPIN_TEST_DIR}/terminal_emulators.sh
    $<TARGET_FILE:flatspin> ${FLATSPIN_MODELS_DIR}/cube.bin $<TARGET_FILE:cell_lines>)
  set_tests_properties(terminal_emulators PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE SKIP_RETURN_CODE 77
    LABELS live)
endif()
