// io_tests.cpp -- names escaped for printing, and outputs written whole or not at all.
#include "devnode.h"
#include "test_files.h"
#include "safeio.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

size_t entries_of(const std::string &d) {
    return size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator{}));
}

// Writes s through an out_file and commits it; returns the error, empty when done.
std::string write_out(const std::string &path, const std::string &s,
                      const std::vector<std::string> &inputs = {}) {
    out_file o;
    std::string err;
    // An empty result means success to the callers, so a refusal that gives no reason is turned
    // into a word of its own. The commit below is treated in the same way.
    if (!out_open(o, path, inputs, &err))
        return err.empty() ? "refused" : err;
    // The result of fputs is not looked at. A write error has to come back from out_commit, which
    // WriteErrorsFailTheCommit relies on. The text ends at its first NUL byte.
    fputs(s.c_str(), o.f);
    if (!out_commit(o, &err))
        return err.empty() ? "failed" : err;
    return "";
}

}  // namespace

// Escape is shown as \e and other bad bytes as \x with two hex digits, while a real backslash is
// doubled so that the two cannot be confused. The split literals such as "\x9b" "31m" are needed
// because a hex escape would otherwise take in the digits that follow it.
TEST(Escape, ControlsAndInvalidUtf8BecomeVisible) {
    struct {
        // Strings and not char pointers, since the last row holds a NUL byte: its length of 5 is
        // given by hand, and a plain literal would stop after "nul".
        std::string in, out;
    } rows[] = {
        {"torus.bin", "torus.bin"},
        {"\x1b]0;pwned\a", "\\e]0;pwned\\x07"},
        {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd"},
        {"caf\xc3\xa9 \xe2\x96\x80", "caf\xc3\xa9 \xe2\x96\x80"},  // valid UTF-8 stays
        {"\xff\xfe", "\\xff\\xfe"},
        {"\xc3", "\\xc3"},                       // cut sequence
        {"\xc0\xaf", "\\xc0\\xaf"},              // overlong slash
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},     // surrogate
        {"\xc2\x9b" "31m", "\\xc2\\x9b" "31m"},  // C1 CSI
        {"\x7f", "\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (auto &r : rows)
        EXPECT_EQ(esc(r.in), r.out) << r.in;
}

// Only a newline at the very end counts as the end of the message. One inside the text is escaped,
// and a missing final one is added, so the result has exactly one.
TEST(Escape, MessageIsExactlyOneLineWhateverItsLength) {
    EXPECT_EQ(esc_line("Can`t open file a\nb\n"), "Can`t open file a\\x0ab\n");
    EXPECT_EQ(esc_line("no newline"), "no newline\n");
    std::string long_name(5000, 'x');
    std::string m = esc_line("Can`t open file " + long_name + "\n");
    // "Can`t open file " is 16 characters, so the whole is 16 + 5000 + 1 = 5017. Any fixed buffer
    // that cut the message would show in the size, and a lost line end in the check after it.
    EXPECT_EQ(m.size(), 16 + 5000 + 1u);
    EXPECT_EQ(m.back(), '\n');
}

TEST(Outputs, NothingAppearsUntilCommitAndDiscardLeavesTheOldFile) {
    std::string d = tmpdir(), p = d + "/out.gif";
    put(p, "old");
    out_file o;
    std::string err;
    ASSERT_TRUE(out_open(o, p, {}, &err)) << err;
    fputs("new", o.f);
    // Pushes the bytes out of the stream's buffer. Without this the old content could still be
    // there only because nothing had been written yet, and writing in place would go unnoticed.
    fflush(o.f);
    EXPECT_EQ(slurp(p), "old");
    out_discard(o);
    EXPECT_EQ(slurp(p), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator{}), 1);  // no temporary left

    EXPECT_EQ(write_out(p, "new"), "");
    EXPECT_EQ(slurp(p), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator{}), 1);
}

TEST(Outputs, ModeKeptLinksFollowedDevicesWrittenInPlace) {
    std::string d = tmpdir();
    // An existing file's permission bits stay.
    put(d + "/secret.bin", "x");
    chmod((d + "/secret.bin").c_str(), 0600);
    ASSERT_EQ(write_out(d + "/secret.bin", "y"), "");
    struct stat st{};
    stat((d + "/secret.bin").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A link of the output's name stays; the file it leads to is replaced, keeping its mode,
    // through a chain of links and a linked folder, or made when it is not there yet.
    put(d + "/target", "old");
    chmod((d + "/target").c_str(), 0640);
    fs::create_directory(d + "/sub");
    fs::create_symlink("../target", d + "/sub/link.png");
    fs::create_symlink("sub", d + "/subdir");
    fs::create_symlink(d + "/subdir/link.png", d + "/chain.png");
    fs::create_symlink("made-now", d + "/dangling.png");
    ASSERT_EQ(write_out(d + "/chain.png", "frame"), "");
    ASSERT_EQ(write_out(d + "/dangling.png", "new"), "");
    EXPECT_TRUE(fs::is_symlink(d + "/chain.png"));
    EXPECT_TRUE(fs::is_symlink(d + "/sub/link.png"));
    EXPECT_EQ(slurp(d + "/target"), "frame");
    EXPECT_EQ(slurp(d + "/made-now"), "new");
    stat((d + "/target").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A device stays a device, also through a link (a private node: nothing in /dev is
    // ever written by a test).
    std::string null = dev_node(d, "null");
    if (null.empty()) {
        printf("skipped: a device written in place: cannot make a device node here (mknod needs root)\n");
        return;
    }
    fs::create_symlink(null, d + "/null-link");
    EXPECT_EQ(write_out(null, "x"), "");
    EXPECT_EQ(write_out(d + "/null-link", "x"), "");
    EXPECT_TRUE(fs::is_symlink(d + "/null-link"));
    EXPECT_TRUE(fs::is_character_file(null));
}

// The alias rows have different path texts for the same file, so comparing names would let them
// through; the check has to find out which file a path leads to. It must work whether the link is
// the output or the input.
TEST(Outputs, RefusedBeforeAnythingIsWritten) {
    std::string d = tmpdir();
    put(d + "/in.bin", "model");
    fs::create_symlink(d + "/in.bin", d + "/alias.bin");
    fs::create_directory(d + "/dir");
    struct {
        std::string path;
        std::vector<std::string> inputs;
    } rows[] = {
        {d + "/in.bin", {d + "/in.bin"}},     // the input itself
        {d + "/alias.bin", {d + "/in.bin"}},  // the input through a link
        {d + "/in.bin", {d + "/alias.bin"}},
        {d + "/dir", {}},                     // a directory
        {d + "/dir/", {}},
        {"", {}},
        {d + "/nosuch/out.gif", {}},          // no such folder
    };
    for (auto &r : rows) {
        EXPECT_NE(write_out(r.path, "x", r.inputs), "") << r.path;
        // Checked after each row and not once at the end, so a row that damages the input is the
        // one reported.
        EXPECT_EQ(slurp(d + "/in.bin"), "model");
    }
    // A refusal for some other reason would satisfy the loop above, so the text must also speak of
    // the input.
    EXPECT_NE(write_out(d + "/in.bin", "x", {d + "/in.bin"}).find("input"), std::string::npos);
}

TEST(Outputs, WriteErrorsFailTheCommit) {
    // A full device takes the open but refuses the bytes, written directly and through a link.
    std::string d = tmpdir(), full = dev_node(d, "full"), big(100000, 'x');
    if (full.empty())
        GTEST_SKIP() << "cannot make a full device node here (mknod needs root)";
    fs::create_symlink(full, d + "/full-link");
    EXPECT_NE(write_out(full, big), "");
    EXPECT_NE(write_out(d + "/full-link", big), "");
    EXPECT_TRUE(fs::is_character_file(full));
    EXPECT_TRUE(fs::is_symlink(d + "/full-link"));
}

TEST(Outputs, LongNamesAndOddNamesWork) {
    std::string d = tmpdir();
    std::string name(255, 'n');  // the longest a name may be: the temporary's must not be longer
    EXPECT_EQ(write_out(d + "/" + name, "x"), "");
    EXPECT_EQ(slurp(d + "/" + name), "x");
    // The raw control bytes belong to the real file name; escaping is for messages only. The file
    // must therefore be found again under the unescaped name.
    std::string odd = d + "/\x1b]0;x\a.gif";
    EXPECT_EQ(write_out(odd, "y"), "");
    EXPECT_EQ(slurp(odd), "y");
    // The reason names the file escaped.
    std::string err = write_out(d + "/\x1b" "nosuch/x", "z");
    // The folder does not exist, so opening fails with a reason that holds the path. It must show
    // the two characters backslash and e, and no raw escape byte.
    EXPECT_NE(err.find("\\e"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos);
}

// The signal is meant to kill, so it is raised in a forked child. The exit codes tell the failures
// apart: 3 if the output could not be opened, 4 if the process outlived SIGTERM. _exit keeps the
// child from running the test program's own exit handlers.
TEST(Outputs, ASignalRemovesTheTemporary) {
    std::string d = tmpdir();
    pid_t pid = fork();
    if (pid == 0) {
        out_cleanup_on_signals();
        out_file o;
        std::string err;
        if (!out_open(o, d + "/x.gif", {}, &err))
            _exit(3);
        kill(getpid(), SIGTERM);
        _exit(4);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // The child must end by the signal itself, as its parent would expect. A handler that cleaned
    // up and then called exit would fail here, even with the folder empty.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
    EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator{}), 0);
}

// open hands out the lowest free descriptor, so with 0 and 2 closed the next files would become
// standard input and standard error. The child checks that a new file lands above 2 and that both
// closed numbers are open again; F_GETFD gives -1 for a closed one.
TEST(StdFds, ClosedDescriptorsAreOpenedOnDevNull) {
    std::string d = tmpdir();
    pid_t pid = fork();
    if (pid == 0) {
        close(0);
        close(2);
        std_fds_open();
        // A file opened now must not become standard error.
        int fd = open((d + "/f").c_str(), O_WRONLY | O_CREAT, 0600);
        _exit(fd > 2 && fcntl(0, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1 ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// The program's own messages and the recorder's trace, with names no terminal should see raw.
namespace {

struct rec_out {
    int status;
    std::string err;
};

rec_out record(const std::vector<std::string> &args) {
    std::string d = tmpdir(), errf = d + "/stderr";
    int n = discard_fd(d);
    pid_t pid = fork();
    if (pid == 0) {
        int e = open(errf.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(n, 1);
        dup2(e, 2);
        std::vector<char *> av{const_cast<char *>(RECORD_BIN)};
        for (auto &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(RECORD_BIN, av.data());
        _exit(127);
    }
    close(n);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(errf)};
}

// A one-triangle model file, drawn.
std::string tri_model() {
    // Fourteen floats in the machine's byte order, 56 bytes: the vertex count 3, three points of
    // three coordinates, the triangle count 1, and its three vertex indices.
    float f[] = {3, 0, 0, 5, 0, 10, 5, 10, 0, 5, 1, 0, 1, 2};
    return std::string((const char *)f, sizeof f);
}

// The newline put in front lets the first line match like any other. A line that is cut, joined to
// another or left without its line end is not found.
bool has_line(const std::string &text, const std::string &line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(Messages, NamesReachStderrEscapedAndOneLine) {
    std::string d = tmpdir();
    struct {
        std::string name, shown;
    } rows[] = {
        {"\x1b]0;pwned\a", "\\e]0;pwned\\x07"},
        {"\x1b[?25l.bin", "\\e[?25l.bin"},
        {"bad\xff\xfe.bin", "bad\\xff\\xfe.bin"},
        {"two\nlines.bin", "two\\x0alines.bin"},
        {std::string(3000, 'L') + ".bin", std::string(3000, 'L') + ".bin"},
    };
    for (auto &r : rows) {
        std::string path = d + "/" + r.name;
        if (r.name.size() > 255)  // longer than one name may be: folders of it
            path = d + "/" + r.name.substr(0, 200) + "/" + r.name.substr(200);
        rec_out o = record({path, "--frames", "1", "--time", "5"});
        EXPECT_EQ(o.status, 1) << o.err;
        // The long name has nothing to escape, so name and shown have equal lengths and can be cut
        // at the same place, 200. The message must carry all of it.
        std::string shown = r.name.size() > 255 ? d + "/" + r.shown.substr(0, 200) + "/" + r.shown.substr(200)
                                                : d + "/" + r.shown;
        EXPECT_TRUE(has_line(o.err, "Can`t open file " + shown)) << o.err;
        // The cast matters where char is signed: a byte above 0x7f would be negative and fail the
        // comparison for the wrong reason.
        for (char c : o.err)
            EXPECT_TRUE(c == '\n' || (unsigned char)c >= 0x20) << int(c);
    }
}

TEST(Messages, TraceStaysValidJsonForAnyName) {
    if (system("python3 -c 'import json'") != 0)
        GTEST_SKIP() << "python3 is needed to read the trace as JSON";
    std::string d = tmpdir();
    std::string names[] = {"\x1b]0;x\a.bin", "q\"uote\\.bin", "bad\xff.bin", "ok\xc3\xa9.bin", "c1\xc2\x9b.bin"};
    std::string traces;
    for (size_t k = 0; k < std::size(names); k++) {
        put(d + "/" + names[k], tri_model());
        std::string tr = d + "/trace" + std::to_string(k) + ".jsonl";
        rec_out o = record({d + "/" + names[k], "--frames", "1", "--time", "5", "--trace", tr});
        ASSERT_EQ(o.status, 0) << o.err;
        traces += " " + tr;
    }
    // Every trace read by one python, which names the first that is not JSON Lines.
    std::string cmd = "python3 -c 'import json,sys\nfor p in sys.argv[1:]:\n for l in open(p,\"rb\"):\n  "
                      "try: json.loads(l.decode(\"utf-8\"))\n  except Exception: sys.exit(\"not JSON: \" + p)'" +
                      traces;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Folders of outputs: every file moved in at the end, or none.
namespace {

// Counts the direct entries, names starting with a dot included, so a private folder left behind
// raises the number.
size_t entries(const std::string &d) {
    return size_t(std::distance(fs::directory_iterator(d), fs::directory_iterator{}));
}

// The whole path of one file: out_dir_file opens it, out_dir_end takes it back, and f must not be
// used after that. Nothing shows under its final name until out_dir_commit.
bool write_in(out_dir &o, const std::string &name, const std::string &s) {
    std::string err;
    FILE *f = out_dir_file(o, name, &err);
    if (!f)
        return false;
    fputs(s.c_str(), f);
    return out_dir_end(o, f, name, &err);
}

}  // namespace

TEST(OutputFolders, FilesAppearAtCommitReplacingLinksNotFollowingThem) {
    std::string d = tmpdir(), frames = d + "/frames";
    fs::create_directory(frames);
    put(frames + "/a.raw", "old a");
    chmod((frames + "/a.raw").c_str(), 0640);
    put(d + "/target", "keep");
    fs::create_symlink(d + "/target", frames + "/b.raw");
    fs::create_symlink(d + "/nowhere", frames + "/c.raw");  // a dangling link
    out_dir o;
    std::string err;
    ASSERT_TRUE(out_dir_open(o, frames, {}, &err)) << err;
    for (const char *n : {"a.raw", "b.raw", "c.raw", "d.raw"})
        ASSERT_TRUE(write_in(o, n, std::string("new ") + n));
    EXPECT_EQ(slurp(frames + "/a.raw"), "old a");  // nothing visible before the commit
    EXPECT_FALSE(fs::exists(frames + "/d.raw"));
    ASSERT_TRUE(out_dir_commit(o, &err)) << err;
    for (const char *n : {"a.raw", "b.raw", "c.raw", "d.raw"}) {
        EXPECT_FALSE(fs::is_symlink(frames + "/" + n)) << n;
        EXPECT_EQ(slurp(frames + "/" + n), std::string("new ") + n);
    }
    EXPECT_EQ(slurp(d + "/target"), "keep");
    // Had c.raw been written through its dangling link, the file nowhere would have been created.
    EXPECT_FALSE(fs::exists(d + "/nowhere"));
    struct stat st{};
    stat((frames + "/a.raw").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(frames), 4u);  // the private folder is gone
}

// In both rows a.raw is fine and comes first. A commit that checked each name just before moving
// it would have replaced a.raw by the time it met the bad one, so all names must be checked before
// the first move. c.raw is a hard link to the model, which no comparison of paths can discover.
TEST(OutputFolders, ARefusedNameMovesNothingAndDiscardLeavesNothing) {
    std::string d = tmpdir(), frames = d + "/frames";
    fs::create_directory(frames);
    put(frames + "/a.raw", "old a");
    put(d + "/model.bin", "model");
    fs::create_hard_link(d + "/model.bin", frames + "/c.raw");
    fs::create_directory(frames + "/b.raw");
    struct {
        const char *why;
        std::vector<std::string> names, inputs;
    } rows[] = {
        {"a folder holds the name", {"a.raw", "b.raw"}, {}},
        {"the name is the input", {"a.raw", "c.raw"}, {d + "/model.bin"}},
    };
    for (auto &r : rows) {
        out_dir o;
        std::string err;
        ASSERT_TRUE(out_dir_open(o, frames, r.inputs, &err)) << err;
        for (auto &n : r.names)
            ASSERT_TRUE(write_in(o, n, "new"));
        EXPECT_FALSE(out_dir_commit(o, &err)) << r.why;
        EXPECT_FALSE(err.empty());
        EXPECT_EQ(slurp(frames + "/a.raw"), "old a") << r.why;
        EXPECT_EQ(slurp(d + "/model.bin"), "model");
        // No discard is called after the failed commit, so the commit itself has to have removed
        // the private folder.
        EXPECT_EQ(entries(frames), 3u) << r.why;  // a.raw, b.raw, c.raw and no private folder
    }

    // A folder made for the output goes again when the output is given up.
    out_dir o;
    std::string err;
    ASSERT_TRUE(out_dir_open(o, d + "/new", {}, &err)) << err;
    ASSERT_TRUE(write_in(o, "x.raw", "x"));
    out_dir_discard(o);
    EXPECT_FALSE(fs::exists(d + "/new"));
    // A file where the folder should be, or no parent: refused, nothing made.
    EXPECT_FALSE(out_dir_open(o, d + "/model.bin", {}, &err));
    EXPECT_FALSE(out_dir_open(o, d + "/no/such", {}, &err));
    EXPECT_FALSE(fs::exists(d + "/no"));
}

TEST(OutputFolders, ASignalRemovesThePrivateFolder) {
    std::string d = tmpdir();
    pid_t pid = fork();
    if (pid == 0) {
        out_cleanup_on_signals();
        out_dir o;
        std::string err;
        if (!out_dir_open(o, d + "/frames", {}, &err))
            _exit(3);
        for (int n = 0; n < 300; n++)  // more than one read of the folder holds
            if (!write_in(o, "frame_" + std::to_string(n) + "_with_a_longer_name.raw", "x"))
                _exit(4);
        kill(getpid(), SIGINT);
        _exit(5);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << st;
    // The folder frames did not exist before the run, so it has to go along with its 300 files; an
    // empty private folder or an empty frames would count as one entry.
    EXPECT_EQ(entries(d), 0u);
}

// Outputs that lead to a descriptor of the program, through private links (never the system's
// /dev/stdout): written into the descriptor as it was opened; the links stay.
TEST(Outputs, ANameLeadingToADescriptorIsWrittenThroughIt) {
    std::string d = tmpdir();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    put(d + "/file", "head ");
    int app = open((d + "/file").c_str(), O_WRONLY | O_APPEND);
    int ro = open((d + "/file").c_str(), O_RDONLY);
    fs::create_symlink("/proc/self/fd", d + "/fds");  // as /dev/fd is
    fs::create_symlink("/proc/self/fd/" + std::to_string(p[1]), d + "/mypipe");
    fs::create_symlink("mypipe", d + "/chain");
    std::string to_file = d + "/fds/" + std::to_string(app);
    EXPECT_EQ(write_out(d + "/chain", "into the pipe"), "");
    EXPECT_EQ(write_out(to_file, "and more"), "");
    close(p[1]);
    char buf[64] = {};
    EXPECT_EQ(read(p[0], buf, sizeof buf - 1), 13);
    EXPECT_STREQ(buf, "into the pipe");
    EXPECT_EQ(slurp(d + "/file"), "head and more");
    // A descriptor open only for reading, or not open: refused, nothing made.
    for (int fd : {ro, 999}) {
        std::string err = write_out(d + "/fds/" + std::to_string(fd), "x");
        EXPECT_NE(err.find("Bad file descriptor"), std::string::npos) << err;
    }
    EXPECT_TRUE(fs::is_symlink(d + "/mypipe"));
    EXPECT_TRUE(fs::is_symlink(d + "/chain"));
    EXPECT_EQ(entries_of(d), 4u);  // file, fds, mypipe, chain: no temporary anywhere
    close(p[0]);
    close(app);
    close(ro);
    fs::remove_all(d);
}

TEST(Outputs, TwoOutputsEndingInOnePlaceAreKnownAsOne) {
    std::string d = tmpdir();
    put(d + "/a", "a");
    fs::create_hard_link(d + "/a", d + "/hard");
    fs::create_symlink("a", d + "/soft");
    fs::create_symlink("/proc/self/fd/1", d + "/mystdout");
    std::string null = dev_node(d, "null"), full = dev_node(d, "full");
    if (null.empty() || full.empty())
        printf("skipped: the rows of devices: cannot make device nodes here (mknod needs root)\n");
    struct {
        std::string a, b;
        bool same;
    } rows[] = {
        {d + "/a", d + "/hard", true},  {d + "/a", d + "/soft", true},
        {d + "/new", d + "/./new", true}, {d + "/new", d + "/other", false},
        {"-", d + "/mystdout", true},   {d + "/a", d + "/mystdout", false},
        {full, full, true},             {d + "/a", full, false},
        {null, null, false},  // bytes that go nowhere do not mix
    };
    for (auto &r : rows) {
        if (r.a.empty() || r.b.empty())
            continue;  // a device that could not be made
        out_file x, y;
        std::string err;
        ASSERT_TRUE(out_open(x, r.a, {}, &err)) << err;
        ASSERT_TRUE(out_open(y, r.b, {}, &err)) << err;
        EXPECT_EQ(out_same(x, y), r.same) << r.a << " " << r.b;
        out_discard(x);
        out_discard(y);
    }
    EXPECT_EQ(slurp(d + "/a"), "a");
    fs::remove_all(d);
}

// A folder of frames: swapped whole when it holds only frames, so none of an earlier, longer
// run stays; moved into one by one, the earlier frames removed, when it holds anything else.
// A link in a sticky folder anyone may write is followed only when it is ours or the folder
// owner's, as the kernel's protected links have it: another user's link there could lead an
// output anywhere. Giving a link and a folder to another user needs root.
TEST(Outputs, ALinkInAStickyFolderIsFollowedOnlyWhenOursOrTheFolderOwners) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a link to another user";
    const uid_t me = 0, other = 65534;
    struct {
        const char *what;
        uid_t link, folder;
        mode_t mode;
        bool followed;
    } rows[] = {
        {"another's link in a shared sticky folder", other, me, 01777, false},
        {"our link there", me, me, 01777, true},
        {"the folder owner's link", other, other, 01777, true},
        {"another's link in a sticky folder only its owner writes", other, me, 01755, true},
        {"another's link in a shared folder that is not sticky", other, me, 0777, true},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string d = tmpdir(), shared = d + "/shared", link = shared + "/out";
        put(d + "/target", "old");
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(symlink((d + "/target").c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), r.link, r.link), 0) << strerror(errno);
        ASSERT_EQ(chown(shared.c_str(), r.folder, r.folder), 0) << strerror(errno);
        ASSERT_EQ(chmod(shared.c_str(), r.mode), 0);
        out_file o;
        std::string err;
        bool opened = out_open(o, link, {}, &err);
        EXPECT_EQ(opened, r.followed) << err;
        if (opened) {
            fputs("new", o.f);
            EXPECT_TRUE(out_commit(o, &err)) << err;
        } else {
            EXPECT_EQ(err, "cannot write " + link + ": Permission denied");
        }
        EXPECT_EQ(slurp(d + "/target"), r.followed ? "new" : "old");
        EXPECT_TRUE(fs::is_symlink(link));
        fs::remove_all(d);
    }
}

TEST(OutputFolders, AFolderOfOnlyFramesIsSwappedWholeAnyOtherIsMovedInto) {
    std::string d = tmpdir();
    auto frame = [](int n) {
        char b[32];
        snprintf(b, sizeof b, "frame_%05d.png", n);
        return std::string(b);
    };
    auto record = [&](const std::string &dir, int n, const std::vector<std::string> &inputs = {}) {
        out_dir o;
        std::string err;
        EXPECT_TRUE(out_dir_open(o, dir, inputs, &err)) << err;
        o.own_prefix = "frame_";
        o.own_suffix = ".png";
        for (int k = 0; k < n; k++)
            EXPECT_TRUE(write_in(o, frame(k), "new"));
        EXPECT_TRUE(out_dir_commit(o, &err)) << err;
    };
    auto ino = [](const std::string &p) {
        struct stat st{};
        stat(p.c_str(), &st);
        return st.st_ino;
    };
    struct {
        const char *what;
        std::vector<std::string> others;  // besides the earlier frames 0..5
        bool swapped;
    } rows[] = {
        {"only frames", {}, true},
        {"a note beside them", {"notes.txt"}, false},
        {"a raw frame beside them", {"frame_00001.raw"}, false},
        {"the model among them", {"frame_00004.png"}, false},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string f = d + "/frames";
        fs::create_directory(f);
        chmod(f.c_str(), 0750);
        for (int k = 0; k < 6; k++)
            put(f + "/" + frame(k), "old");
        std::vector<std::string> inputs;
        for (auto &o : r.others) {
            put(f + "/" + o, "other");
            if (o == frame(4))
                inputs.push_back(f + "/" + o);
        }
        auto before = ino(f);
        record(f, 3, inputs);
        std::set<std::string> want{frame(0), frame(1), frame(2)}, got;
        for (auto &e : fs::directory_iterator(f))
            got.insert(e.path().filename().string());
        for (auto &o : r.others)
            want.insert(o);
        EXPECT_EQ(got, want);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(slurp(f + "/" + frame(k)), "new");
        for (auto &o : r.others)
            EXPECT_EQ(slurp(f + "/" + o), "other");
        EXPECT_EQ(ino(f) != before, r.swapped);
        struct stat st{};
        stat(f.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0750u);
        EXPECT_EQ(entries_of(d), 1u);  // nothing left beside the folder
        fs::remove_all(f);
    }
    // The current folder is moved into, never swapped away from under its users.
    fs::create_directory(d + "/here");
    put(d + "/here/" + frame(5), "old");
    auto here = ino(d + "/here");
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir((d + "/here").c_str()), 0);
    record(".", 2);
    EXPECT_EQ(chdir(cwd), 0);
    EXPECT_EQ(ino(d + "/here"), here);
    EXPECT_EQ(entries_of(d + "/here"), 2u);
    fs::remove_all(d + "/here");
    // A folder made now, and one given through a link, which stays a link.
    record(d + "/made", 2);
    EXPECT_EQ(entries_of(d + "/made"), 2u);
    fs::create_directory(d + "/real");
    put(d + "/real/" + frame(7), "old");
    fs::create_symlink("real", d + "/link");
    record(d + "/link/", 2);
    EXPECT_TRUE(fs::is_symlink(d + "/link"));
    EXPECT_EQ(entries_of(d + "/real"), 2u);
    EXPECT_EQ(slurp(d + "/link/" + frame(1)), "new");
    EXPECT_EQ(entries_of(d), 3u);
    fs::remove_all(d);
}

// The signals: every one whose default action ends the program removes its temporaries and
// still ends it; held off during the moves, one is acted on after them.
namespace {

// Runs body in a child with the handlers installed; returns its wait status. ready: the child
// has written a byte to the pipe it is given and waits for send, sent from here.
int in_child(const std::function<void(int ready)> &body, int send = 0) {
    int p[2];
    if (pipe(p) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        out_cleanup_on_signals();
        body(p[1]);
        _exit(0);
    }
    close(p[1]);
    char c;
    if (send && read(p[0], &c, 1) == 1)
        kill(pid, send);
    close(p[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

// An output file and a folder of outputs open in d, with something written in each.
void open_both(const std::string &d, out_file &o, out_dir &f) {
    std::string err;
    if (!out_open(o, d + "/x.gif", {}, &err) || !out_dir_open(f, d + "/frames", {}, &err) ||
        !write_in(f, "frame_00000.raw", "new"))
        _exit(3);
    fputs("new", o.f);
}

}  // namespace

TEST(Signals, EveryEndingSignalRemovesTheTemporariesAndEndsTheProgram) {
    int sigs[max_ending_signals];
    int n = ending_signals(sigs);
    std::set<int> listed(sigs, sigs + n);
    for (int s : {SIGIO, SIGPWR, SIGSTKFLT, SIGXFSZ, SIGRTMIN, SIGRTMAX, SIGTERM, SIGSEGV})
        EXPECT_TRUE(listed.count(s)) << strsignal(s);
    for (int s : {SIGCHLD, SIGWINCH, SIGURG, SIGCONT, SIGTSTP, SIGKILL, SIGSTOP})
        EXPECT_FALSE(listed.count(s)) << strsignal(s);
    std::string d = tmpdir();
    for (int s : listed) {
        int st = in_child(
            [&](int ready) {
                out_file o;
                out_dir f;
                open_both(d, o, f);
                if (write(ready, "r", 1) != 1)
                    _exit(4);
                for (;;)
                    pause();
            },
            s);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == s) << strsignal(s) << ": " << st;
        EXPECT_EQ(entries_of(d), 0u) << strsignal(s);
    }
    fs::remove_all(d);
}

TEST(Signals, HeldOffDuringTheMovesAndActedOnAfterThem) {
    std::string d = tmpdir();
    int st = in_child([&](int) {
        out_file o;
        out_dir f;
        std::string err;
        open_both(d, o, f);
        out_hold_signals();
        kill(getpid(), SIGTERM);
        kill(getpid(), SIGUSR1);
        if (!out_commit(o, &err) || !out_dir_commit(f, &err))
            _exit(5);
        out_release_signals();
        _exit(6);
    });
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << st;
    EXPECT_EQ(slurp(d + "/x.gif"), "new");
    EXPECT_EQ(slurp(d + "/frames/frame_00000.raw"), "new");
    EXPECT_EQ(entries_of(d), 2u);
    EXPECT_EQ(entries_of(d + "/frames"), 1u);
    fs::remove_all(d);
}

// Under ulimit -f a write past the limit fails as a write error, and the program goes on to
// say so; a SIGXFSZ from another process still ends it (above).
TEST(Signals, AWritePastTheFileSizeLimitIsAWriteError) {
    std::string d = tmpdir();
    int st = in_child([&](int) {
        rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string err = write_out(d + "/big.gif", std::string(100000, 'x'));
        _exit(err.find("File too large") != std::string::npos ? 0 : 7);
    });
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(entries_of(d), 0u);
    fs::remove_all(d);
}
