// convert_lib.h -- the converter's whole job as a call: a mesh file (or a model file) in, the
// bytes of a model file out. Used by flatspin-convert, and by the viewer and the recorder to
// open mesh files directly, so all three make exactly the same model of the same file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The converter's options, with its defaults.
struct conv_opts {
    double fit = 95;          // no vertex farther than this many pixels from the centre
    long max_faces = -1;      // at most this many faces (-1: as many as the budget allows)
    std::string up;           // "x", "y", "z", "-x", "-y", "-z"; empty: as the file says
    bool keep_winding = false;
    bool quiet = false;       // no notes on stderr (the simplification note, the progress bar)
};

// True when path names a mesh file by its extension (one the mesh reader knows, any case:
// .obj .stl .ply .off .gltf .glb .3ds .dae .fbx ...). A model file (.bin, or any other
// extension) gives false.
bool is_mesh_name(const std::string &path);

// Converts the file at path into the bytes of a model file, as flatspin-convert would write
// them with the same options. The progress bar (stderr a terminal) and the one-line note on a
// simplified mesh go to stderr unless quiet. On failure returns false and *err holds the
// converter's one-line reason (names escaped, no file content quoted), without the program's
// name in front.
bool convert_file(const std::string &path, const conv_opts &o, std::vector<unsigned char> *img,
                  std::string *err);
