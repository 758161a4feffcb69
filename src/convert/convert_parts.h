// convert_parts.h -- what the converter's library shares inside: the axes a mesh is turned by,
// the rest of a conversion once a mesh is read, and the reader's child and its parent with
// the records that pass between them.
//
// convert_lib.cpp holds the library's calls (convert_lib.h); convert_orient.cpp and
// convert_axes.cpp turn a read mesh to the viewer's axes; convert_own.cpp converts a mesh of the
// converter's own readers; convert_finish.cpp places, joins and simplifies it into a model
// file; reader_child.cpp is the limited, walled-in child that reads and converts a mesh file,
// reader_parent.cpp the side that starts it and takes back what it sends.
#pragma once

#include "convert_lib.h"
#include "convert_mesh.h"
#include "objfile.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct aiScene;
struct fast_scene;

namespace conv {

// The extension of path's last name, in lower case; "" when it has none.
std::string lower_ext(const std::string &s);

// "1 face", "2 faces".
std::string plural(uint64_t n, const char *one, const char *many);

// ---- the axes (convert_axes.cpp) ----

// The turn that brings the source's up axis to y, as a proper rotation (never a mirror).
struct axes {
    double m[3][3];
};

// The turn for an up axis named x, y, z, +x, ..., -z; false for any other name.
bool up_axis(const std::string &s, axes *a);

// The up axis of a file whose format records none, as the tools that make such files have it:
// z for those from tools with z up (which assimp leaves as they are), else y.
std::string format_up(const std::string &ext);

// The up axis the file itself states, where its format records one and assimp has left the
// geometry in it.
std::string stated_up(const aiScene *s, const std::string &path);

struct source {
    uint64_t faces = 0, meshes = 0, bad = 0;  // triangles taken, meshes met, faces not finite
    uint64_t flat = 0;                          // of those taken, of zero area and not kept
};

// Every triangle of every mesh of the scene, with the node transforms applied, turned to the
// viewer's axes: up to y, then z negated so that the viewer, looking along +z, sees the
// source's front, each face's vertex order reversed to keep outward faces drawn (keep: as
// they are) and once more under a node transform that mirrors.
void scene_mesh(const aiScene *s, const axes &up, bool keep, mesh &m, source &src);

// A mesh read by a reader of its own (positions in the file's axes) turned to the viewer's axes
// as scene_mesh turns one: up to y, z negated, each face's order reversed unless keep, or
// mirrored (when given, one for each face) says a node transform that mirrors placed it.
void orient(mesh &m, const axes &up, bool keep, source &src, const std::vector<bool> *mirrored = nullptr);

// A model turned so that the given axis of it is up, its faces' winding kept.
void turn_model(mesh &m, const axes &a);

// ---- the rest of a conversion (convert_finish.cpp) ----

// What the child did to a mesh of millions of faces: its zero-area faces dropped and brought
// down coarsely before its vertices are joined.
struct coarse_out {
    uint64_t done = 0, before = 0, flat = 0;  // done: 1 when it was brought down
    double error = 0;                         // the deviation that made, in the file's units
};

// Millions of faces are first brought down coarsely (to some sixteen times the budget), before
// their vertices are joined: that takes a few passes, where joining them and the finer
// simplification would take many seconds.
constexpr size_t coarse_above = 32 * size_t(obj_max_items), coarse_to = 16 * size_t(obj_max_items);

// The rest of a conversion once the mesh is read: placed, its vertices joined and its faces of
// zero area dropped, simplified until it fits, and the model file's bytes in *img. read_flat:
// faces of zero area the reader left out; co: what the reader's coarsening did; name: the
// input, escaped; what: the read note after the vertex count. Returns why it cannot, or "".
std::string finish(mesh &m, const conv_opts &o, const coarse_out &co, uint64_t read_flat, const std::string &name,
                   const std::string &what, const std::function<void(conv_note, const std::string &)> &say,
                   const std::function<void(int, int)> &step, std::vector<unsigned char> *img);

// ---- a mesh of the converter's own readers (convert_own.cpp) ----

// A mesh as the own readers read it (flat: the faces of three equal corners they left out;
// scene: what they found of its meshes) turned to the viewer's axes by o's up axis, or else the
// one its format (ext) implies, which is put in up; src counts its faces and meshes.
void own_orient(mesh &m, const std::string &ext, const conv_opts &o, uint64_t flat, const fast_scene &scene,
                source &src, std::string &up);

// The rest of a conversion of a mesh read and turned (src: what reading it found): the note of
// faces not finite, a mesh of millions of faces brought down coarsely, then finish. name: the
// input, escaped. Returns why it cannot, or "".
std::string convert_read(mesh &m, const source &src, const conv_opts &o, const std::string &name,
                         const std::string &up, const std::function<void(conv_note, const std::string &)> &say,
                         const std::function<void(int, int)> &step, std::vector<unsigned char> *img);

// ---- the progress bar (convert_lib.cpp) ----

extern bool bar, bar_shown;  // bar: drawn at all; bar_shown: a line of it is on the terminal now

// Step k of about n of the simplification, on stderr when bar is set; cleared at the last.
void progress(int k, int n);

// ---- the reader's child (reader_child.cpp) ----

constexpr int exit_memory = 3;  // the child ran out of the memory it may use

// The limits of one conversion, by the input's size: CPU seconds for reading it, for the
// whole conversion, and bytes of address space (cpu, when above 0, sets both times).
struct limits {
    long cpu, cpu_all;
    unsigned long long mem;
};

limits limits_for(unsigned long long size, long cpu);

// A child's start: its own process group, killed with its parent, limited, its output to
// nowhere, and walled in (keep: the descriptors it keeps besides 0, 1 and 2). Returns "" or
// why it cannot be walled in.
std::string child_start(pid_t parent, const limits &lim, const std::string &in, std::initializer_list<int> keep,
                        bool landlock);

// What comes up the pipe from the child: records, each a head and then len bytes, ending with
// a model or a failure. The child may have been taken over by the file it read: the parent
// bounds every length and count, prints only text a terminal cannot act on, and checks the
// model as the viewer would.
enum rec_kind : uint32_t {
    rec_file,   // a file read besides the input: its device, inode (8 bytes each), then its path
    rec_read,   // the file is read; joining and simplifying begin
    rec_note,   // a note of kind a, its text
    rec_step,   // step a of about b of the simplification
    rec_model,  // the model file's bytes: the end
    rec_fail,   // why it cannot be converted: the end
};

struct rec {
    uint32_t kind, a, b, pad;
    uint64_t len;
};

// The reader's child: reads the file with the converter's own readers or with assimp through
// jail_io, and converts it as convert_file would, under the limits, sending notes, steps and
// the model up the pipe wfd.
[[noreturn]] void reader_child(int wfd, pid_t parent, const std::string &in, int in_fd, uint64_t size,
                               const limits &lim, const conv_opts &o);

// ---- its parent (reader_parent.cpp) ----

// Reads and converts the file in a limited child process (reader_child) and brings the model
// back through a pipe. assimp stops or loops on some damaged files, and joining or simplifying
// some shapes takes long: apart and limited, that ends the child only, and the reason is said
// here. Returns the reason it cannot, or "".
std::string convert_apart(const std::string &in, int in_fd, unsigned long long size, const conv_opts &o,
                          const std::function<void(conv_note, const std::string &)> &say,
                          std::vector<unsigned char> *img, std::vector<conv_read> &read);

}  // namespace conv
