// convert_orient.cpp -- a read mesh turned to the viewer's axes: the up axis a format implies,
// the turn that brings it to y, and a mesh of the converter's own readers turned by it.
#include "convert_parts.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace conv {

std::string lower_ext(const std::string &s) {
    size_t dot = s.rfind('.'), slash = s.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string e = s.substr(dot + 1);
    for (char &c : e)
        c = char(tolower((unsigned char)c));
    return e;
}

bool up_axis(const std::string &s, axes *a) {
    static const struct {
        const char *name;
        double m[3][3];
    } table[] = {
        {"y", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},   {"+y", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"-y", {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, {"z", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"+z", {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},  {"-z", {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
        {"x", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},   {"+x", {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"-x", {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
    };
    for (auto &t : table)
        if (s == t.name) {
            memcpy(a->m, t.m, sizeof a->m);
            return true;
        }
    return false;
}

// The up axis of a file whose format records none, as the tools that make such files have it:
// z for those from tools with z up (which assimp leaves as they are), else y.
std::string format_up(const std::string &ext) {
    for (const char *e : {"stl", "cob", "scn", "smd", "vta", "hmp"})
        if (ext == e)
            return "z";
    return "y";
}

void orient(mesh &m, const axes &up, bool keep, source &src, const std::vector<bool> *mirrored) {
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double x = m.pos[k], y = m.pos[k + 1], z = m.pos[k + 2], r[3];
        for (int d = 0; d < 3; d++)
            r[d] = up.m[d][0] * x + up.m[d][1] * y + up.m[d][2] * z;
        m.pos[k] = float(r[0]), m.pos[k + 1] = float(r[1]), m.pos[k + 2] = float(-r[2]);
    }
    size_t kept = 0;
    for (size_t f = 0; f < m.faces(); f++) {
        uint32_t a = m.idx[3 * f], b = m.idx[3 * f + 1], c = m.idx[3 * f + 2];
        bool finite = true;
        for (uint32_t v : {a, b, c})
            for (int d = 0; d < 3; d++)
                finite = finite && std::isfinite(m.pos[3 * size_t(v) + size_t(d)]);
        if (!finite) {
            src.bad++;
            continue;
        }
        bool as_is = keep || (mirrored && f < mirrored->size() && (*mirrored)[f]);
        m.idx[3 * kept] = a, m.idx[3 * kept + 1] = as_is ? b : c, m.idx[3 * kept + 2] = as_is ? c : b;
        kept++;
    }
    m.idx.resize(3 * kept);
    src.faces = kept;
    src.meshes = 1;
}

// A model turned so that the given axis of it is up: in the viewer's axes z points away, so
// the turn is taken with z negated on both sides, which keeps it a proper rotation and the
// faces' winding as it is.
void turn_model(mesh &m, const axes &a) {
    for (size_t k = 0; k < m.pos.size(); k += 3) {
        double x = m.pos[k], y = m.pos[k + 1], z = -double(m.pos[k + 2]);
        double r[3];
        for (int d = 0; d < 3; d++)
            r[d] = a.m[d][0] * x + a.m[d][1] * y + a.m[d][2] * z;
        m.pos[k] = float(r[0]), m.pos[k + 1] = float(r[1]), m.pos[k + 2] = float(-r[2]);
    }
}

}  // namespace conv
