# The window presenter's tests: its key codes, and the live window under a virtual X server.
find_package(X11 REQUIRED)

add_executable(window_keys ${FLATSPIN_TEST_DIR}/window_keys.cpp)
target_compile_options(window_keys PRIVATE -Wno-missing-field-initializers)
target_link_libraries(window_keys PRIVATE fswindow GTest::gtest_main)
flatspin_gtests(window_keys quick)

# Looks at the window as a person would: screenshot and checks, or a close request.
add_executable(window_x ${FLATSPIN_TEST_DIR}/window_x.cpp)
target_link_libraries(window_x PRIVATE X11::X11)

# Starts its own Xvfb on a free display; skipped (77) where Xvfb or xdotool is missing.
add_test(NAME window_live
  COMMAND bash ${FLATSPIN_TEST_DIR}/window_live.sh $<TARGET_FILE:flatspin> $<TARGET_FILE:window_x>
          ${FLATSPIN_MODELS_DIR})
set_tests_properties(window_live PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 LABELS live)
