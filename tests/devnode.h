// devnode.h -- private device nodes and sinks for tests that write to a device or discard output.
#pragma once

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A character device of the same kind as /dev/NAME (null, full), made inside dir, so that a
// program that wrongly replaced a device would lose only this node, never the system's. Made
// with mknod, which needs root; "" where it cannot be made, and the test that needs it is
// skipped: a test never names a device of the system's as an output.
inline std::string dev_node(const std::string &dir, const char *name) {
    std::string sys = std::string("/dev/") + name, mine = dir + "/dev-" + name;
    struct stat st{};
    if (geteuid() != 0 || stat(sys.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return "";
    struct stat have{};
    if (lstat(mine.c_str(), &have) == 0 && S_ISCHR(have.st_mode) && have.st_rdev == st.st_rdev)
        return mine;
    unlink(mine.c_str());
    return mknod(mine.c_str(), S_IFCHR | 0666, st.st_rdev) == 0 ? mine : "";
}

// Where output nobody looks at goes: a null node inside dir, or a plain file there where no
// node can be made.
inline std::string discard(const std::string &dir) {
    std::string n = dev_node(dir, "null");
    return n.empty() ? dir + "/discarded" : n;
}

// A descriptor open for writing on discard(dir), for a child's standard output or error.
inline int discard_fd(const std::string &dir) {
    return open(discard(dir).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}
