// convert_io.h -- the only files the mesh reader may open: the input itself, and for a glTF
// input the regular files inside its own folder that it names by relative names.
#pragma once

#include <assimp/IOSystem.hpp>
#include <string>
#include <vector>

// A file the reader opened besides the input: its device, inode and real path.
struct jail_file {
    unsigned long long dev, ino;
    std::string path;
};

// Opens the file a glTF input names beside it as uri (relative to the input's folder), by the
// rules jail_io keeps: the descriptor (the file recorded in files, each once), or -1 with the
// reason it was refused in *why.
int open_beside(const std::string &input, const std::string &uri, std::vector<jail_file> &files, std::string *why);

// A file system for assimp over an input already open as fd (a regular file). Every name but
// the input's is judged before anything is opened: absolute names, "..", URLs, names outside
// the input's folder (also through links), and anything not a regular file are refused, as is
// every other file of a format that is not glTF (materials and textures are never read).
class jail_io : public Assimp::IOSystem {
  public:
    jail_io(const std::string &input, int fd, bool gltf) : input_(input), fd_(fd), gltf_(gltf) {}
    bool Exists(const char *name) const override;
    char getOsSeparator() const override { return '/'; }
    Assimp::IOStream *Open(const char *name, const char *mode = "rb") override;
    void Close(Assimp::IOStream *f) override;
    bool ComparePaths(const char *a, const char *b) const override;

    // Why the first name that was refused was refused ("" when none was), for the message
    // when the import then fails. Says what kind of name it was, never the name.
    // Only a glTF's buffers are needed by its reader: for every other format a refused
    // reference (an OBJ's materials) is passed over and the reader's own reason stands.
    const std::string &refused() const { return refused_; }

    // True when the reader asked for a file besides the input (a scene's meshes, materials),
    // opened or not: a file that makes no triangles of its own may have them there.
    bool named_others() const { return named_; }

    // The files opened besides the input, in the order first opened, each once.
    const std::vector<jail_file> &opened() const { return opened_; }

  private:
    std::string input_;
    int fd_;
    bool gltf_;
    mutable std::string refused_;
    mutable bool named_ = false;
    std::vector<jail_file> opened_;
};
