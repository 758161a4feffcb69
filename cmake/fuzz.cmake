# Fuzzing: -DFLATSPIN_FUZZ=ON (with clang) adds the targets of fuzz/.
option(FLATSPIN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(FLATSPIN_FUZZ)
  include(${CMAKE_SOURCE_DIR}/fuzz/fuzz.cmake)
endif()
