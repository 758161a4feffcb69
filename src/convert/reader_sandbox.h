// reader_sandbox.h -- walls the mesh reader's child in before it parses a byte of a file from
// outside: no new privileges, Landlock (reading beneath the input's folder only, writing
// nowhere) where the kernel has it, and a seccomp filter against what a parser never needs.
#pragma once

#include <initializer_list>
#include <string>

// The Landlock ABI version the kernel offers; 0 when it has none (or it is turned off).
int landlock_abi();

// Walls the calling process in, for good: every descriptor but 0, 1, 2 and those in keep is
// closed; no new privileges; where landlock is true and the kernel has Landlock, files may be
// read beneath folder only and none written, made or removed anywhere, and no TCP port bound
// or connected; and a seccomp filter refuses (EPERM) sockets, running a program, tracing,
// signalling or limiting another process, changing ids, mounting, new namespaces, loading
// kernel code, and every open for writing or creating and every call that changes a file's
// name, links, mode, owner, size or times. Only the standard descriptors and those kept stay
// writable. Returns "" or why it could not (the caller must then read nothing).
std::string wall_in(const std::string &folder, std::initializer_list<int> keep, bool landlock = true);
