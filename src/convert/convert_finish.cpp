// convert_finish.cpp -- the rest of a conversion once a mesh is read, the same for every
// reader: placed, its vertices joined and faces of no area dropped, simplified until it fits,
// and written as a model file's bytes.
#include "convert_parts.h"

#include <algorithm>
#include <cstdio>

namespace conv {

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

namespace {

// Drops the vertices no face uses; while that leaves the mesh's box another, places it again
// on what is left, joins the vertices that makes equal and drops the faces it leaves without
// area (counted in *flat). Returns the scale those placings applied.
double settle(mesh &m, double fit, size_t *flat) {
    auto box = [&] {
        std::vector<float> b(6, 0);
        for (size_t k = 0; k < m.pos.size(); k++) {
            size_t d = k % 3;
            b[d] = k < 3 ? m.pos[k] : std::min(b[d], m.pos[k]);
            b[3 + d] = k < 3 ? m.pos[k] : std::max(b[3 + d], m.pos[k]);
        }
        return b;
    };
    double scale = 1;
    for (int k = 0; k < 8; k++) {
        std::vector<float> was = box();
        compact(m);
        if (box() == was)
            break;
        scale *= place(m, fit);
        weld(m);
        *flat += drop_flat(m);
    }
    return scale;
}

}  // namespace

std::string finish(mesh &m, const conv_opts &o, const coarse_out &co, uint64_t read_flat, const std::string &name,
                   const std::string &what, const std::function<void(conv_note, const std::string &)> &say,
                   const std::function<void(int, int)> &step, std::vector<unsigned char> *img) {
    // Placed before the vertices are joined, so that vertices placing makes equal are joined
    // too; on the vertices the faces use only, and again while dropping faces leaves some unused.
    size_t flat = co.flat + read_flat, before = co.before;
    double coarse_err = co.error;
    bool coarse = co.done;
    // The note counts the vertices as read: joined, those of every face, of area or not.
    compact(m);
    coarse_err *= place(m, o.fit);  // in pixels
    weld(m);
    say(note_read, name + ": " + (coarse ? "" : plural(m.verts(), "vertex", "vertices") + ", ") + what);
    if (!coarse) {
        flat = read_flat + drop_flat(m);
        before = m.faces();
    }
    flat += drop_flat(m);
    coarse_err *= settle(m, o.fit, &flat);
    if (m.faces() == 0)
        return "every triangle in it has zero area";
    if (flat)
        say(note_dropped, "dropped " + plural(flat, "face", "faces") + " of zero area");

    size_t cap = o.max_faces > 0 ? size_t(o.max_faces) : size_t(obj_max_items);
    if (coarse || !fits(m, cap)) {
        size_t vbefore = m.verts();
        shrink_out r = shrink(m, cap, step, coarse_err);
        if (!r.ok)
            return r.why + "; it has " + std::to_string(before) + " faces and " + std::to_string(vbefore) +
                   " vertices";
        char line[200];
        snprintf(line, sizeof line, "simplified %zu faces to %zu by %s%s, largest deviation about %.2f pixels",
                 before, m.faces(), coarse ? "vertex clustering, then " : "", r.method.c_str(), r.error);
        say(note_simplified, line);
        // The simplified mesh may have lost its outermost vertices: centred and fitted again.
        compact(m);
        place(m, o.fit);
        size_t dropped = drop_flat(m);
        settle(m, o.fit, &dropped);
        if (m.faces() == 0)
            return "no triangle is left after simplifying";
    }
    *img = model_image(m);
    return "";
}

}  // namespace conv
