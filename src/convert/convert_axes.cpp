// convert_axes.cpp -- the triangles of assimp's scene taken through its node transforms to the
// viewer's axes, and the up axis such a scene states.
#include "convert_parts.h"

#include "convert_poly.h"

#include <assimp/scene.h>

#include <cmath>
#include <cstring>

namespace conv {

std::string stated_up(const aiScene *s, const std::string &path) {
    int32_t axis = -1, sign = 1;
    if (s->mMetaData && s->mMetaData->Get("UpAxis", axis) && axis >= 0 && axis <= 2) {
        s->mMetaData->Get("UpAxisSign", sign);
        return std::string(sign < 0 ? "-" : "") + "xyz"[axis];
    }
    return format_up(lower_ext(path));
}

namespace {

// Every triangle of every mesh under node n, with the node transforms applied, turned to the
// viewer's axes: up to y, then z negated so that the viewer, looking along +z, sees the
// source's front. Negating z alone would mirror each face's turning sense, so each face's
// vertex order is reversed to keep outward faces drawn; a node transform that mirrors (negative
// determinant) reverses it once more.
void gather(const aiScene *s, const aiNode *n, aiMatrix4x4 t, const axes &up, bool keep, mesh &m, source &src) {
    t = t * n->mTransformation;
    double det = t.a1 * (t.b2 * t.c3 - t.b3 * t.c2) - t.a2 * (t.b1 * t.c3 - t.b3 * t.c1) +
                 t.a3 * (t.b1 * t.c2 - t.b2 * t.c1);
    bool flip = !keep && det >= 0;
    for (unsigned k = 0; k < n->mNumMeshes; k++) {
        const aiMesh *me = s->mMeshes[n->mMeshes[k]];
        src.meshes++;
        uint32_t base = uint32_t(m.verts());
        for (unsigned v = 0; v < me->mNumVertices; v++) {
            const aiVector3D &q = me->mVertices[v];
            double x = t.a1 * double(q.x) + t.a2 * double(q.y) + t.a3 * double(q.z) + t.a4;
            double y = t.b1 * double(q.x) + t.b2 * double(q.y) + t.b3 * double(q.z) + t.b4;
            double z = t.c1 * double(q.x) + t.c2 * double(q.y) + t.c3 * double(q.z) + t.c4;
            double r[3];
            for (int d = 0; d < 3; d++)
                r[d] = up.m[d][0] * x + up.m[d][1] * y + up.m[d][2] * z;
            m.pos.insert(m.pos.end(), {float(r[0]), float(r[1]), float(-r[2])});
        }
        std::vector<float> xyz;
        std::vector<uint32_t> tri;
        for (unsigned f = 0; f < me->mNumFaces; f++) {
            const aiFace &fa = me->mFaces[f];
            unsigned nc = fa.mNumIndices;
            if (nc < 3)
                continue;  // points and lines are not surfaces
            // Split in the mesh's own axes, as the converter's own readers split a polygon.
            bool named = true, ears = nc <= poly_max_ears;
            xyz.resize(ears ? 3 * size_t(nc) : 0);
            for (unsigned j = 0; j < nc && named; j++) {
                named = fa.mIndices[j] < me->mNumVertices;
                if (named && ears)
                    memcpy(&xyz[3 * size_t(j)], &me->mVertices[fa.mIndices[j]], 12);
            }
            if (!named) {
                src.bad += nc - 2;
                continue;
            }
            tri.clear();
            triangulate(xyz.data(), nc, tri);
            for (size_t j = 0; j < tri.size(); j += 3) {
                uint32_t a = base + fa.mIndices[tri[j]], b = base + fa.mIndices[tri[j + 1]],
                         c = base + fa.mIndices[tri[j + 2]];
                const float *pa = &m.pos[3 * size_t(a)], *pb = &m.pos[3 * size_t(b)], *pc = &m.pos[3 * size_t(c)];
                bool finite = true;
                for (int d = 0; d < 3; d++)
                    finite = finite && std::isfinite(pa[d]) && std::isfinite(pb[d]) && std::isfinite(pc[d]);
                if (!finite) {
                    src.bad++;
                    continue;
                }
                src.faces++;
                if (flip)
                    m.idx.insert(m.idx.end(), {a, c, b});
                else
                    m.idx.insert(m.idx.end(), {a, b, c});
            }
        }
    }
    for (unsigned k = 0; k < n->mNumChildren; k++)
        gather(s, n->mChildren[k], t, up, keep, m, src);
}

// How many vertices and vertex numbers gather will take from under node n, at most.
void count(const aiScene *s, const aiNode *n, size_t &verts, size_t &idx) {
    for (unsigned k = 0; k < n->mNumMeshes; k++) {
        verts += s->mMeshes[n->mMeshes[k]]->mNumVertices;
        idx += 3 * size_t(s->mMeshes[n->mMeshes[k]]->mNumFaces);
    }
    for (unsigned k = 0; k < n->mNumChildren; k++)
        count(s, n->mChildren[k], verts, idx);
}

}  // namespace

void scene_mesh(const aiScene *s, const axes &up, bool keep, mesh &m, source &src) {
    size_t nv = 0, ni = 0;
    count(s, s->mRootNode, nv, ni);
    m.pos.reserve(3 * nv);
    m.idx.reserve(ni);
    gather(s, s->mRootNode, aiMatrix4x4(), up, keep, m, src);
}

}  // namespace conv
