// mesh_cases.h -- mesh files made by code in every format both mesh readers read (OBJ, ASCII
// and binary STL, ASCII and binary PLY, OFF, glTF): polygons of every kind, and the ways files are
// written and cut. The tests read each through both readers; the fuzzers start from them.
#pragma once

#include <string>
#include <vector>

struct mesh_case {
    std::string name;   // what it shows, also a file name: no '/' or blank
    std::string ext;    // "obj", "stl", "ply", "off", "gltf" or "glb"
    std::string bytes;  // the file
    std::string cut;    // for a file cut short: the refusal's words after "cannot read it as a
                        // mesh: "; empty for a file that makes a model
    std::vector<std::pair<std::string, std::string>> beside = {};  // files beside it: name, bytes
    bool own_only = false;  // the general reader leaves part of it out: only the own reader's model counts
};

std::vector<mesh_case> mesh_cases();
