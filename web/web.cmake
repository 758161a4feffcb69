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
  -sEXPORTED_FUNCTIONS=_web_run,_web_rgba,_web_canvas,_web_mesh_kind,_web_gif,_web_gif_len,_malloc,_free
  -sEXPORTED_RUNTIME_METHODS=stackSave,stackRestore,UTF8ToString
  -sTOTAL_STACK=2MB -sINITIAL_MEMORY=16MB --no-entry)
# The page itself is a source, copied whenever it changes.
add_custom_command(OUTPUT ${FLATSPIN_SITE}/index.html
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/web/index.html ${FLATSPIN_SITE}/index.html
  DEPENDS ${CMAKE_SOURCE_DIR}/web/index.html)
add_custom_target(web-page ALL DEPENDS ${FLATSPIN_SITE}/index.html)

# The converter (web_convert.cpp): a program of its own, loaded when a mesh file is opened, so
# that a page showing models loads no more than it did. The converter's own readers, placing and
# simplifying, with meshoptimizer compiled from its sources (third_party/), the same version as
# the native build's library; its memory grows with the mesh, up to WebAssembly's 4 GiB.
add_library(fsconvert-page STATIC src/convert/convert_fast.cpp src/convert/convert_off.cpp
  src/convert/convert_gltf.cpp src/convert/convert_poly.cpp src/convert/convert_mesh.cpp
  src/convert/convert_cluster.cpp src/convert/convert_finish.cpp src/convert/convert_orient.cpp
  src/convert/convert_own.cpp)
target_include_directories(fsconvert-page PUBLIC src/convert third_party/meshoptimizer/src)
target_include_directories(fsconvert-page SYSTEM PRIVATE third_party/cgltf)
target_link_libraries(fsconvert-page PUBLIC fscore fsio meshoptimizer-page)
add_library(meshoptimizer-page STATIC third_party/meshoptimizer/src/simplifier.cpp
  third_party/meshoptimizer/src/indexgenerator.cpp third_party/meshoptimizer/src/allocator.cpp)
target_compile_options(meshoptimizer-page PRIVATE -w)
add_executable(flatspin-convert-web src/platform/web_convert.cpp)
target_link_libraries(flatspin-convert-web PRIVATE fsconvert-page)
set_target_properties(flatspin-convert-web PROPERTIES OUTPUT_NAME flatspin-convert SUFFIX ".js"
                      RUNTIME_OUTPUT_DIRECTORY ${FLATSPIN_SITE})
target_link_options(flatspin-convert-web PRIVATE
  -sASYNCIFY -sENVIRONMENT=web -sFILESYSTEM=0 -sMODULARIZE
  -sEXPORT_NAME=flatspin_convert_module
  -sEXPORTED_FUNCTIONS=_web_convert,_web_too_large,_web_max_size,_web_files,_web_files_len,_web_beside,_malloc,_free -sEXPORTED_RUNTIME_METHODS=UTF8ToString
  -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB -sINITIAL_MEMORY=16MB -sASYNCIFY_STACK_SIZE=65536 --no-entry)
# Only the conversion's own frames need Asyncify's care: web_convert, into which the release
# build's optimiser brings the whole conversion, and the note and step hooks that sleep (found
# by Asyncify itself). Calls through pointers elsewhere (meshoptimizer's allocator, the glTF
# parser's) never sleep. That keeps the program some 45 KB smaller; any other build takes
# Asyncify's own analysis. A frame left out would stop a conversion at its first note, which
# the page's tests would show.
target_link_options(flatspin-convert-web PRIVATE
  "$<$<CONFIG:Release>:-sASYNCIFY_IGNORE_INDIRECT=1;-sASYNCIFY_ADD=[\"web_convert\"]>")
# The readers are compiled for size (the glTF reader's JSON parser is most of their code), which
# keeps the page within its budget; the joining and simplifying, where a large mesh's time goes,
# for speed. Floats are the same either way: no contraction, no fast math. The conversion's own
# frames (web_convert.cpp, convert_own.cpp, convert_finish.cpp, convert_mesh.cpp) stay at -O3,
# where the optimiser brings them whole into web_convert, as the Asyncify list above needs.
set_source_files_properties(src/convert/convert_gltf.cpp PROPERTIES COMPILE_OPTIONS -Oz)
set_source_files_properties(src/convert/convert_fast.cpp src/convert/convert_off.cpp
  src/convert/convert_poly.cpp src/convert/convert_orient.cpp PROPERTIES COMPILE_OPTIONS -Os)
