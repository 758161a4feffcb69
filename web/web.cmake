# web.cmake -- the page: the program and the emulated PC compiled to WebAssembly with the
# browser presenter, written with the page itself into site/ of the build directory.
set(FLATSPIN_SITE ${CMAKE_BINARY_DIR}/site)
add_executable(flatspin-web src/platform/web.cpp)
target_link_libraries(flatspin-web PRIVATE fscore fspc fskit fsoutputs)
set_target_properties(flatspin-web PROPERTIES OUTPUT_NAME flatspin SUFFIX ".js"
                      RUNTIME_OUTPUT_DIRECTORY ${FLATSPIN_SITE})
# Asyncify lets the program's waits hand the page its turn; no file system (the model comes
# from the page, served from memory), no entry point (the page starts each run).
target_link_options(flatspin-web PRIVATE
  -sASYNCIFY -sENVIRONMENT=web -sFILESYSTEM=0 -sMODULARIZE -sEXPORT_NAME=flatspin_module
  -sEXPORTED_FUNCTIONS=_web_run,_web_rgba,_web_mesh_kind,_web_gif,_web_gif_len,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=stackSave,stackRestore,UTF8ToString
  -sTOTAL_STACK=2MB -sINITIAL_MEMORY=16MB --no-entry)
# The page itself is a source, copied whenever it changes.
add_custom_command(OUTPUT ${FLATSPIN_SITE}/index.html
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/index.html ${FLATSPIN_SITE}/index.html
  DEPENDS ${CMAKE_SOURCE_DIR}/web/index.html)
add_custom_target(web-page ALL DEPENDS ${FLATSPIN_SITE}/index.html)
