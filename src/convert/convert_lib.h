// convert_lib.h -- the converter's whole job as a call: a mesh file (or a model file) in, the
// bytes of a model file out. Used by flatspin-convert, and by the viewer and the recorder to
// open mesh files directly, so all three make exactly the same model of the same file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The converter's options, with its defaults.
struct conv_opts {
    double fit = 95;          // no vertex farther than this many pixels from the centre
    long max_faces = -1;      // at most this many faces (-1: as many as the budget allows)
    std::string up;           // "x", "y", "z", "-x", "-y", "-z"; empty: as the file says
    bool keep_winding = false;
    bool quiet = false;       // no notes on stderr (the simplification note, the progress bar)
    long cpu_limit = 0;       // for tests: the CPU seconds a mesh's conversion may take (0: by its size)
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

// The kinds of note a conversion makes, each one line without a line break or program name.
enum conv_note {
    note_read,        // what was read: counts, meshes, the up axis
    note_dropped,     // faces left out (not finite, zero area)
    note_simplified,  // the simplification: faces before and after, method, deviation
};

// A file the mesh reader read besides the input (a glTF's buffers): its device and inode,
// and its real path. An output must never replace one of them.
struct conv_read {
    unsigned long long dev = 0, ino = 0;
    std::string path;
};

// convert_file, with every note handed to note (when not null) as it is made instead of the
// simplification note on stderr. The progress bar still goes to stderr unless quiet. When
// read is not null it receives the files read besides the input (also when it fails).
bool convert_file(const std::string &path, const conv_opts &o, std::vector<unsigned char> *img,
                  std::string *err, const std::function<void(conv_note, const std::string &)> &note,
                  std::vector<conv_read> *read = nullptr);

// Why the output out must not be written, as "will not write OUT: ..." with names escaped,
// when it is one of the files read for the input in (same device and inode, links
// followed); "" when it is none of them (or does not exist).
std::string conv_output_clash(const std::string &out, const std::string &in, const std::vector<conv_read> &read);

// The input opened for reading without blocking (a FIFO or a device would hold the program),
// kept only when it is a regular file. Returns the descriptor with the size in *size, or -1
// with the reason in *why ("cannot open it: ...").
int conv_open_input(const std::string &path, unsigned long long *size, std::string *why);

// Why the viewer refuses a model file of size bytes whose image (size bytes, or null when it
// is empty or too long to be one) fails its checks, in the viewer's words; sizes of 4 GiB and
// more as they are.
std::string conv_model_reason(const unsigned char *img, unsigned long long size);

// For tests: a reader's child for the input in, started and walled in as for converting it
// (with Landlock when landlock is true and the kernel has it), which runs probe in place of
// reading and ends with its value. Returns the child's wait status.
int conv_reader_probe(const std::string &in, const std::function<int()> &probe, bool landlock = true);
