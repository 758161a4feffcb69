# toolchain.cmake -- the browser build's compiler: emscripten, found where emcc lives.
#   cmake -S . -B build-web -G Ninja -DCMAKE_TOOLCHAIN_FILE=web/toolchain.cmake
find_program(FLATSPIN_EMCC emcc REQUIRED)
execute_process(COMMAND em-config EMSCRIPTEN_ROOT OUTPUT_VARIABLE FLATSPIN_EM_ROOT
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE FLATSPIN_EM_RC)
if(NOT FLATSPIN_EM_RC EQUAL 0 OR NOT EXISTS "${FLATSPIN_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
  set(FLATSPIN_EM_ROOT /usr/share/emscripten)
endif()
include("${FLATSPIN_EM_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
