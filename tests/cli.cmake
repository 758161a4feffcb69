# The programs' command line, bundled models by name and mesh files by their first bytes.
add_executable(cli_tests ${FLATSPIN_TEST_DIR}/cli_tests.cpp ${FLATSPIN_TEST_DIR}/core_support.cpp)
target_include_directories(cli_tests PRIVATE ${FLATSPIN_TEST_DIR})
target_compile_definitions(cli_tests PRIVATE MODELS_DIR="${FLATSPIN_MODELS_DIR}"
  VIEWER_BIN="$<TARGET_FILE:flatspin>" RECORD_BIN="$<TARGET_FILE:flatspin-record>"
  CONVERT_BIN="$<TARGET_FILE:flatspin-convert>" FLATSPIN_VERSION="${PROJECT_VERSION}")
target_link_libraries(cli_tests PRIVATE fscli fscore fspc GTest::gtest_main util)
add_dependencies(cli_tests flatspin flatspin-record flatspin-convert models)
# The viewer showing pictures on a pseudo-terminal is live.
flatspin_gtests(cli_tests quick TIMEOUT 300 live Cli.FormatPicksTheTerminalsPictureKind Cli.ViewerModelArgument
  MeshesIn.ViewerShowsEachFormatInATerminal CliTerminal.SecondViewerByAnotherNameOfTheTerminalIsRefused)

# The installed tree and the Debian package, made from this build.
add_test(NAME install_tree COMMAND bash ${FLATSPIN_TEST_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME deb_package COMMAND bash ${FLATSPIN_TEST_DIR}/deb_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(install_tree deb_package PROPERTIES TIMEOUT 300 LABELS package)

# The setup script for a user without root or sudo.
add_test(NAME setup_without_root COMMAND bash ${FLATSPIN_TEST_DIR}/setup_test.sh ${CMAKE_SOURCE_DIR}/scripts/setup.sh)
set_tests_properties(setup_without_root PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77 LABELS quick)
