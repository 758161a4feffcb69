// safeio_parts.h -- what the files of the input/output library share: the temporaries and
// private folders the signal handler removes, and where an output's name leads.
#pragma once

#include "safeio.h"

#include <string>
#include <sys/stat.h>
#include <vector>

// In a namespace of their own: the library is linked into every program, beside others with
// helpers of the same names.
namespace safeio {

// Temporary files and private folders (with the folder made for each, or "") not yet
// committed, which the handler of an ending signal removes (safeio_signals.cpp).
void tmp_remember(const std::string &t);
void tmp_forget(const std::string &t);
void stage_remember(const std::string &stage, const std::string &made);
void stage_forget(const std::string &stage);
// Removes a folder and the plain files in it, with calls a signal handler may make.
void stage_remove(const char *stage);

// "cannot WHAT PATH: " and errno's message, the path escaped.
std::string why_errno(const std::string &path, const char *what);
// The folder part of path ("." for a bare name) and the name in it.
void split_path(const std::string &path, std::string *dir, std::string *base);
std::string folder_of(const std::string &path);
// True when dir is /dev itself or lies in /proc or /sys: nothing is ever made or renamed there.
bool system_folder(const std::string &dir);
// The descriptor of this process that the link name in folder dir of /proc stands for (dir is
// /proc/PID/fd or /proc/PID/task/TID/fd with PID this process's), else -1.
int own_fd(const std::string &dir, const std::string &name);

// Where an output's name leads: its links followed one by one, as opening it would.
struct place {
    int fd = -1;          // one of this process's descriptors (/dev/stdout, /proc/self/fd/N)
    bool opaque = false;  // another link of /proc (another process's descriptor): opened as it is
    std::string real;     // otherwise: the name with no link left in it, maybe not there yet
    bool exists = false;
    struct stat st{};     // lstat of real, when it exists
};
// Follows path; false with *err set when it cannot be followed.
bool resolve(const std::string &path, place *p, std::string *err);

// False with *err set when path is longer than a path may be, or its last name longer than
// its folder's file system allows (a rename to it would fail only at the end). shown: the
// name for the message.
bool name_fits(const std::string &path, const std::string &shown, std::string *err);

// Whether a new file can be renamed over to (its lstat in ls when it exists): it may be gone,
// a regular file or a symbolic link, but not one of the inputs, nor, in a sticky folder,
// a file of someone else's that rename would refuse to replace. shown: to, for messages;
// dir_word: the reason given when it is a folder.
bool replaceable(const std::string &to, const std::string &shown, bool exists, const struct stat &ls,
                 const std::vector<std::string> &inputs, const char *dir_word, std::string *err);

// Flushes f and closes it (stdout stays open): 0 when everything went out, else the error.
int end_stream(FILE *f);

}  // namespace safeio
