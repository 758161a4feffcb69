// reader_sandbox.cpp -- the kernel's walls around the mesh reader's child: no new privileges,
// Landlock, seccomp.
#include "reader_sandbox.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The ruleset's attributes as the newest kernels take them; an older kernel is handed only
// the fields it knows (their size tells it which).
struct ruleset_attr {
    uint64_t handled_access_fs, handled_access_net, scoped;
};

// Rights and scopes newer than the headers of the oldest system this builds on.
constexpr uint64_t fs_refer = 1ull << 13, fs_truncate = 1ull << 14, fs_ioctl_dev = 1ull << 15;
constexpr uint64_t net_bind_tcp = 1ull << 0, net_connect_tcp = 1ull << 1;
constexpr uint64_t scope_abstract_unix = 1ull << 0, scope_signal = 1ull << 1;

std::string landlock_in(const std::string &folder, int abi) {
    uint64_t fs = (1ull << 13) - 1;  // ABI 1: executing, reading, writing, making and removing
    if (abi >= 2)
        fs |= fs_refer;
    if (abi >= 3)
        fs |= fs_truncate;
    if (abi >= 5)
        fs |= fs_ioctl_dev;
    ruleset_attr attr{fs, abi >= 4 ? net_bind_tcp | net_connect_tcp : 0,
                      abi >= 6 ? scope_abstract_unix | scope_signal : 0};
    size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
    int rs = int(syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (rs < 0)
        return std::string("cannot make its Landlock rules: ") + strerror(errno);
    int dir = open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string why;
    if (dir < 0) {
        why = std::string("cannot open the input's folder: ") + strerror(errno);
    } else {
        landlock_path_beneath_attr rule{};
        rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
        rule.parent_fd = dir;
        if (syscall(SYS_landlock_add_rule, rs, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0 ||
            syscall(SYS_landlock_restrict_self, rs, 0) != 0)
            why = std::string("cannot apply its Landlock rules: ") + strerror(errno);
        close(dir);
    }
    close(rs);
    return why;
}

// The calls refused outright. clone3 and openat2 pass their flags in memory, where a filter
// cannot look: they fail as unknown calls, and the C library falls back to clone and openat.
const char *const refused[] = {
    // the network and other processes
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4", "ptrace", "process_vm_readv",
    "process_vm_writev", "pidfd_open", "pidfd_getfd", "pidfd_send_signal", "tkill", "kcmp",
    // running a program
    "execve", "execveat",
    // ids, capabilities, mounts, namespaces
    "setuid", "setgid", "setreuid", "setregid", "setresuid", "setresgid", "setfsuid", "setfsgid", "setgroups",
    "capset", "mount", "umount2", "pivot_root", "chroot", "unshare", "setns", "move_mount", "open_tree", "fsopen",
    "fsconfig", "fsmount", "fspick", "mount_setattr",
    // the kernel itself
    "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module", "bpf", "perf_event_open",
    "keyctl", "add_key", "request_key", "userfaultfd", "io_uring_setup", "io_uring_enter", "io_uring_register",
    "swapon", "swapoff", "reboot", "sethostname", "setdomainname", "acct", "quotactl", "name_to_handle_at",
    "open_by_handle_at",
    // changing files: names, links, modes, owners, sizes, times, attributes
    "creat", "unlink", "unlinkat", "rename", "renameat", "renameat2", "mkdir", "mkdirat", "rmdir", "link",
    "linkat", "symlink", "symlinkat", "chmod", "fchmod", "fchmodat", "chown", "fchown", "lchown", "fchownat",
    "truncate", "ftruncate", "mknod", "mknodat", "utime", "utimes", "utimensat", "futimesat", "setxattr",
    "lsetxattr", "fsetxattr", "removexattr", "lremovexattr", "fremovexattr",
};

std::string seccomp_in() {
    scmp_filter_ctx f = seccomp_init(SCMP_ACT_ALLOW);
    if (!f)
        return "cannot make its seccomp filter";
    int bad = 0;
    auto rule = [&](const char *name, uint32_t action, std::initializer_list<scmp_arg_cmp> args) {
        int nr = seccomp_syscall_resolve_name(name);
        if (nr == __NR_SCMP_ERROR)
            return;  // not a call of this machine
        std::vector<scmp_arg_cmp> a(args);
        if (seccomp_rule_add_array(f, action, nr, unsigned(a.size()), a.data()) != 0)
            bad++;
    };
    const uint32_t no = SCMP_ACT_ERRNO(EPERM);
    for (const char *name : refused)
        rule(name, no, {});
    rule("clone3", SCMP_ACT_ERRNO(ENOSYS), {});
    rule("openat2", SCMP_ACT_ERRNO(ENOSYS), {});
    // Opening for reading only: no writing, creating or emptying a file.
    for (auto [name, arg] : {std::pair{"open", 1u}, {"openat", 2u}})
        for (auto [mask, value] : {std::pair<uint64_t, uint64_t>{O_ACCMODE, O_WRONLY},
                                   {O_ACCMODE, O_RDWR},
                                   {O_CREAT, O_CREAT},
                                   {O_TRUNC, O_TRUNC}})
            rule(name, no, {scmp_arg_cmp{arg, SCMP_CMP_MASKED_EQ, mask, value}});
    // A thread or a fork, but never in a namespace of its own.
    for (uint64_t ns : {CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET,
                        CLONE_NEWCGROUP})
        rule("clone", no, {SCMP_A0(SCMP_CMP_MASKED_EQ, ns, ns)});
    // Signals and limits for itself only.
    uint64_t self = uint64_t(getpid());
    rule("kill", no, {SCMP_A0(SCMP_CMP_NE, self, 0)});
    rule("tgkill", no, {SCMP_A0(SCMP_CMP_NE, self, 0)});
    rule("prlimit64", no, {SCMP_A0(SCMP_CMP_NE, 0, 0)});
    std::string why;
    if (bad)
        why = "cannot make its seccomp filter";
    else if (int e = seccomp_load(f); e != 0)
        why = std::string("cannot load its seccomp filter: ") + strerror(-e);
    seccomp_release(f);
    return why;
}

}  // namespace

int landlock_abi() {
    long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return v > 0 ? int(v) : 0;
}

std::string wall_in(const std::string &folder, std::initializer_list<int> keep, bool landlock) {
    // Descriptors the parent had open (a window's connection, outputs being written) are not
    // the reader's: all closed but the kept ones, between which the gaps are closed.
    std::vector<int> k(keep);
    k.push_back(2);
    std::sort(k.begin(), k.end());
    for (size_t i = 0; i < k.size(); i++) {
        unsigned from = unsigned(k[i]) + 1, to = i + 1 < k.size() ? unsigned(k[i + 1]) - 1 : ~0u;
        if (from <= to)
            close_range(from, to, 0);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return std::string("cannot refuse itself new privileges: ") + strerror(errno);
    if (int abi = landlock ? landlock_abi() : 0; abi > 0)
        if (std::string why = landlock_in(folder, abi); !why.empty())
            return why;
    return seccomp_in();
}
