// convert_own.cpp -- a mesh of the converter's own readers turned and converted: the reader's
// child does this for the files those readers take, and the page for every mesh file.
#include "convert_own.h"

#include "convert_fast.h"
#include "convert_parts.h"
#include "objfile.h"
#include "safeio.h"

#include <algorithm>

namespace conv {

void own_orient(mesh &m, const std::string &ext, const conv_opts &o, uint64_t flat, const fast_scene &scene,
                source &src, std::string &up) {
    up = !o.up.empty() ? o.up : format_up(ext);
    axes a;
    up_axis(up, &a);
    orient(m, a, o.keep_winding, src, scene.mirrored.empty() ? nullptr : &scene.mirrored);
    src.meshes = scene.meshes;
    src.faces += flat;
    src.flat = flat;
}

std::string convert_read(mesh &m, const source &src, const conv_opts &o, const std::string &name,
                         const std::string &up, const std::function<void(conv_note, const std::string &)> &say,
                         const std::function<void(int, int)> &step, std::vector<unsigned char> *img) {
    if (src.bad)
        say(note_dropped,
            "dropped " + plural(src.bad, "face", "faces") + " with a coordinate that is not a finite number");
    if (src.faces == 0)
        return "no triangles in it";
    if (m.faces() == 0)
        return "every triangle in it has zero area";
    // Clustering does not depend on the mesh's place or scale: the mesh is placed afterwards.
    coarse_out co;
    if (m.faces() > coarse_above) {
        co.flat = drop_flat(m);
        co.before = m.faces();
        co.error = coarsen(m, coarse_to);
        co.done = m.faces() != co.before;
    }
    return finish(m, o, co, src.flat, name,
                  plural(src.faces, "triangle", "triangles") + " in " + plural(src.meshes, "mesh", "meshes") +
                      "; up is " + up,
                  say, step, img);
}

}  // namespace conv

using namespace conv;

std::string own_too_large(const std::string &name, uint64_t size, size_t others) {
    if (size <= own_max_size)
        return "";
    std::string with = others ? " with the " + plural(others, "file", "files") + " it names" : "";
    return esc(name) + ": cannot read it as a mesh here: it has " + std::to_string(size) + " bytes" + with +
           ", more than the " + std::to_string(own_max_size >> 20) + " MiB converted here";
}

bool convert_own(int fd, uint64_t size, const std::string &name, const conv_opts &o,
                 const std::function<void(conv_note, const std::string &)> &note,
                 const std::function<void(int, int)> &step, std::vector<unsigned char> *img, std::string *err,
                 const std::function<int(const std::string &uri, std::string *why)> &beside) {
    *err = own_too_large(name, size);
    if (!err->empty())
        return false;
    // The notes go straight to note: the page's build sleeps inside it, and a frame of a
    // wrapper between would need its own care there.
    static const std::function<void(conv_note, const std::string &)> none = [](conv_note, const std::string &) {};
    const auto &say = note ? note : none;
    std::string ext = lower_ext(name), why, up;
    if (ext == "ply")
        why = ply_unclosed(fd);
    mesh m;
    source src;
    uint64_t flat = 0;
    fast_scene scene;
    scene.beside = beside;
    if (why.empty() && !fast_read(fd, size, ext, m, &why, &flat, &scene))
        why = "cannot read it as a mesh here: only flatspin-convert's general reader takes a file of its "
              "format or layout";
    if (why.empty()) {
        own_orient(m, ext, o, flat, scene, src, up);
        why = convert_read(m, src, o, esc(name), up, say, step, img);
    }
    char reason[160];
    if (why.empty() &&
        !check_obj(img->data(), uint32_t(std::min<size_t>(img->size(), UINT32_MAX)), reason, sizeof reason))
        why = std::string("it made a model file flatspin would refuse: ") + reason;
    if (!why.empty())
        *err = esc(name) + ": " + why;
    return why.empty();
}
