# The web page in a real browser: the tests in tests/web, on the site scripts/build-web.sh makes.
# Skipped (77) until that site and the tests' npm packages are there (scripts/test.d/web.sh).
add_test(NAME web_page COMMAND bash ${FLATSPIN_TEST_DIR}/web/run.sh)
set_tests_properties(web_page PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS web)
