// devnode.h -- private device nodes for tests that write to a device.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// A character device of the same kind as /dev/NAME (null, full), made inside dir, so that a
// program that wrongly replaced a device would lose only this node, never the system's. Made
// with mknod when the tests run as root; otherwise /dev/NAME itself, which an ordinary user
// cannot replace.
inline std::string dev_node(const std::string &dir, const char *name) {
    std::string sys = std::string("/dev/") + name, mine = dir + "/dev-" + name;
    struct stat st{};
    if (geteuid() != 0 || stat(sys.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return sys;
    struct stat have{};
    if (lstat(mine.c_str(), &have) == 0 && S_ISCHR(have.st_mode) && have.st_rdev == st.st_rdev)
        return mine;
    unlink(mine.c_str());
    return mknod(mine.c_str(), S_IFCHR | 0666, st.st_rdev) == 0 ? mine : sys;
}
