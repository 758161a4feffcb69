# flatspin-record and the library behind it (fsrecord): the outputs it claims and moves into
# place, its runs of the program, the encoders of its pictures, several models at once and
# the thumbnail.
add_library(fsrecord STATIC src/record/record_outputs.cpp src/record/record_run.cpp
  src/record/record_encode.cpp src/record/thumbnail.cpp src/record/batch.cpp)
target_include_directories(fsrecord PUBLIC src/record)
target_link_libraries(fsrecord PUBLIC fscli fscore fspc fskit fsoutputs PRIVATE PNG::PNG ZLIB::ZLIB Threads::Threads)
add_executable(flatspin-record src/programs/record.cpp)
target_link_libraries(flatspin-record PRIVATE fsrecord)
