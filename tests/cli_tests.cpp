// cli_tests.cpp -- the three programs' command line run as programs: help, version, usage
// errors, the viewer's model argument, bundled models by name, mesh files by their first bytes.
#include "cli.h"
#include "devnode.h"
#include "test_files.h"
#include "core_support.h"
#include "objfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Shared result of both runners. status keeps the exit code, or -1 when a signal ended the
// program, a value that equals none of the statuses the tests expect. run fills out and err apart;
// run_pty fills out alone, because a terminal mixes standard output and standard error into one
// stream.
struct run_res {
    int status = -1;
    std::string out, err;
};

// Runs bin with args (no shell), stdin from the file in (/dev/null unless given), no display,
// in dir; output into files.
run_res run(const std::string &bin, const std::vector<std::string> &args, const std::string &dir = "",
            const std::string &stdin_from = "/dev/null") {
    // Both files have to exist before the fork, since the child opens them without O_CREAT. Files
    // instead of pipes also mean that the parent can simply wait: a program with a lot of output
    // never blocks on a full pipe that nobody is reading.
    std::string o = temp_file({}, "out"), e = temp_file({}, "err");
    pid_t pid = fork();
    if (pid == 0) {
        // Opened before the chdir below, so a relative stdin_from is resolved against the test's
        // own working directory and not against dir.
        int in = open(stdin_from.c_str(), O_RDONLY), fo = open(o.c_str(), O_WRONLY | O_TRUNC),
            fe = open(e.c_str(), O_WRONLY | O_TRUNC);
        dup2(in, 0), dup2(fo, 1), dup2(fe, 2);
        // With neither variable set the viewer finds no display, so a test run gives the same
        // result on a desktop as on a machine without one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // 126 and 127 follow the shell's convention for a command that could not be started, and
        // differ from the 0, 1 and 2 that the tests expect. _exit rather than exit keeps the
        // forked copy of the test program from flushing its inherited buffers or running exit
        // handlers.
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        // execv takes an array of char pointers that are not const, but it does not write to the
        // strings, hence the casts. The first entry is the program's own path, and the null
        // pointer pushed last ends the list.
        std::vector<char *> av{const_cast<char *>(bin.c_str())};
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(bin.c_str(), av.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // The output is read after waitpid has returned, so what the program wrote before it ended is
    // in the files by then.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(o), slurp(e)};
}

// Some colour other than black is set after from: 24-bit "8;2;R;G;B" or 256-colour "8;5;N"
// (16 is the cube's black).
bool gray_drawn(const std::string &out, size_t from) {
    // "8;" is the tail of both 38 (foreground) and 48 (background), so one search covers both.
    // "38;2;0;0;0" matches the first pattern with all parts zero and is passed over; "48;5;232"
    // fails the first pattern after two numbers, then gives r = 232 in the second and counts as
    // drawn.
    for (size_t k = out.find("8;", from); k != std::string::npos; k = out.find("8;", k + 2)) {
        int a = -1, r = -1, g = -1, b = -1;
        if (sscanf(out.c_str() + k, "8;%d;%d;%d;%d", &a, &r, &g, &b) == 4 && a == 2 && (r || g || b))
            return true;
        if (sscanf(out.c_str() + k, "8;5;%d", &r) == 1 && out.compare(k, 4, "8;5;") == 0 && r != 16)
            return true;
    }
    return false;
}

// Runs the viewer on a pseudo-terminal until it ends (a key is typed once a picture with
// something on it is complete, or 10 seconds after the first picture, for pictures of
// pixel graphics); everything it wrote, and its status.
// stdin_from: a file for standard input instead of the terminal (keys then come from /dev/tty).
run_res run_pty(const std::vector<std::string> &args, const std::string &dir = "",
                const std::string &stdin_from = "") {
    int master = -1;
    // 40 rows by 120 columns, with the pixel sizes left at zero. forkpty makes the new terminal
    // the child's standard input, output and error and also its controlling terminal.
    winsize ws{40, 120, 0, 0};
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        // Replacing descriptor 0 leaves the controlling terminal as it was, so /dev/tty still
        // leads to the pseudo-terminal and the key typed below arrives even when the model comes
        // through standard input.
        if (!stdin_from.empty()) {
            int in = open(stdin_from.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0)
                _exit(126);
        }
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // A fixed TERM and no TMUX keep the terminal that the tests are started from out of what
        // the viewer sees.
        setenv("TERM", "xterm-256color", 1);
        unsetenv("TMUX");
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        std::vector<char *> av{const_cast<char *>(VIEWER_BIN)};
        for (const std::string &a : args)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        execv(VIEWER_BIN, av.data());
        _exit(127);
    }
    run_res r;
    // end bounds the whole run. first stays at the clock's zero value until a complete picture has
    // been seen, and that zero value is how the loop knows that it has not been set yet.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::chrono::steady_clock::time_point first;
    bool sent = false;
    for (;;) {
        pollfd pf{master, POLLIN, 0};
        // The 10 ms limit lets the loop go on to the key and the deadline while the viewer is
        // silent. Once the viewer has gone and the terminal's other side is closed, the read fails
        // with an error other than EINTR, and that is the normal way out of the loop.
        if (poll(&pf, 1, 10) > 0 && (pf.revents & (POLLIN | POLLHUP))) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                r.out.append(buf, size_t(n));
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        // ESC[?2026h and ESC[?2026l open and close a synchronized update, so a begin with an end
        // somewhere after it means one whole picture has arrived. pic stays at the first begin, as
        // r.out is only appended to.
        size_t pic = r.out.find("\x1b[?2026h");
        if (!sent && pic != std::string::npos && r.out.find("\x1b[?2026l", pic) != std::string::npos) {
            auto now = std::chrono::steady_clock::now();
            if (first == std::chrono::steady_clock::time_point())
                first = now;
            // The first pictures may still be black: the model comes with the first copy.
            size_t end_of_last = r.out.rfind("\x1b[?2026l");
            // Cutting the text at the last end mark keeps a picture that is still arriving out of
            // the judgement. The ten seconds serve kitty and sixel pictures, which need not hold
            // any colour sequence gray_drawn knows. sent turns true when the byte was really
            // written, so a failed write is tried again on the next round.
            if ((gray_drawn(r.out.substr(0, end_of_last), pic)) || now > first + std::chrono::seconds(10))
                sent = write(master, "q", 1) == 1;
        }
        if (std::chrono::steady_clock::now() > end) {
            // A viewer that hangs is killed, which makes the waitpid below return and the status
            // -1, so the calling test fails instead of stalling.
            kill(pid, SIGKILL);
            break;
        }
    }
    // Waiting comes before closing the master side: closing it hangs up the terminal, and a viewer
    // still on its way out could then be ended by SIGHUP and lose its exit status.
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Gets the folder by letting temp_file make a file and cutting its path at the last slash. The
// tests then put models and outputs next to that file.
std::string temp_dir() {
    std::string t = temp_file({}, "x");
    return t.substr(0, t.rfind('/'));
}

// Counts the characters of UTF-8 text by skipping continuation bytes, which have the form
// 10xxxxxx. The two bytes C3 A9 of an accented e count once: C3 & C0 is C0, A9 & C0 is 80. The
// result equals the width on screen as long as each character takes one column.
size_t columns(const std::string &l) {
    size_t n = 0;
    for (unsigned char c : l)
        n += (c & 0xC0) != 0x80;
    return n;
}

// name is what the program must call itself in its usage line and its version text; bin is the
// path that is run. The two are kept apart because the binary's path need not end in that name.
struct prog {
    const char *name, *bin;
};
const prog progs[] = {{"flatspin", VIEWER_BIN}, {"flatspin-record", RECORD_BIN}, {"flatspin-convert", CONVERT_BIN}};

}  // namespace

TEST(Cli, HelpFitsAndEndsWithTheExitStatuses) {
    for (const prog &p : progs) {
        SCOPED_TRACE(p.name);
        for (const char *opt : {"--help", "-h"}) {
            // Help that was asked for is a success: it goes to standard output with status 0, and
            // standard error stays empty. A usage error does the reverse, with status 2 and an
            // empty standard output.
            run_res r = run(p.bin, {opt});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, "");
            auto ls = lines(r.out);
            // Stops the test here if there is hardly any text, so that ls[0] below exists. rfind
            // with position 0 then asks whether the first line starts with the usage text.
            ASSERT_GT(ls.size(), 5u);
            EXPECT_EQ(ls[0].rfind(std::string("Usage: ") + p.name, 0), 0u) << ls[0];
            for (const std::string &l : ls)
                EXPECT_LE(columns(l), 80u) << l;
            // The last paragraph gives the exit statuses.
            size_t last = r.out.rfind("\n\n");
            // Without this stop, npos + 2 would wrap round to 1 and the comparison would read near
            // the start of the text. The 13 is the length of "Exit status: ", and 2 steps over the
            // blank line.
            ASSERT_NE(last, std::string::npos);
            EXPECT_EQ(r.out.compare(last + 2, 13, "Exit status: "), 0) << r.out.substr(last);
        }
        for (const char *opt : {"--version", "-V"}) {
            run_res r = run(p.bin, {opt});
            EXPECT_EQ(r.status, 0);
            // Compared as a whole, so a changed word, a missing last newline or any extra line
            // fails for all three programs alike.
            EXPECT_EQ(r.out, std::string(p.name) + " " + FLATSPIN_VERSION +
                                 "\nCopyright 2026 the flatspin developers.\n"
                                 "Released under the MIT licence: free to use, copy, change and pass on, with no "
                                 "warranty.\n");
        }
    }
}

// Help on a full disk is an error, not a silent success.
TEST(Cli, HelpOnAFullDiskIsAnError) {
    // Writes to a full device fail with "no space left" although opening it works, so the program
    // can learn of the trouble only from the result of its writes. An empty name from dev_node
    // means that no node could be made, and the test is skipped rather than failed.
    std::string d = tmpdir(), node = dev_node(d, "full");
    if (node.empty())
        GTEST_SKIP() << "cannot make a full device node here (mknod needs root)";
    for (const prog &p : progs) {
        SCOPED_TRACE(p.name);
        // The shell is there for the redirection, since run itself sends standard output to a
        // regular file. The command is the shell's last, so its status is the one that comes back,
        // and its error text still reaches full.err.
        run_res full = run("/bin/sh", {"-c", std::string(p.bin) + " --help >" + node});
        EXPECT_EQ(full.status, 1);
        EXPECT_NE(full.err.find("cannot write standard output"), std::string::npos) << full.err;
    }
    std::filesystem::remove_all(d);
}

TEST(Cli, UsageErrorsAreOneLineAndStatus2) {
    // One wrong command line and the part of the message peculiar to it. prog is the name the
    // message must begin with and suggest for --help, and line is what stands between the two.
    struct bad {
        const char *prog, *bin;
        std::vector<std::string> args;
        std::string line;
    };
    const char *v = "flatspin", *r = "flatspin-record", *c = "flatspin-convert";
    // Where several things are wrong, the row fixes which one is reported: with "cube", "a b", "c"
    // it is the first surplus argument, a b. The row with an escape byte in the option expects it
    // back as the two characters \e, so that an error message cannot send control sequences to the
    // terminal.
    const bad cases[] = {
        {v, VIEWER_BIN, {"--bogus"}, "unknown option --bogus"},
        {v, VIEWER_BIN, {"--bogus=3", "x"}, "unknown option --bogus=3"},
        {v, VIEWER_BIN, {"--format"}, "--format needs a value"},
        {v, VIEWER_BIN, {"--format", "ascii"}, "--format needs one of kitty, sixel, symbols, 256"},
        {v, VIEWER_BIN, {"--format=ascii"}, "--format needs one of kitty, sixel, symbols, 256"},
        {v, VIEWER_BIN, {"--fit=0"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {v, VIEWER_BIN, {"--fit", "nan"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {v, VIEWER_BIN, {"--max-faces", "0"}, "--max-faces needs a whole number above 0"},
        {v, VIEWER_BIN, {"--max-faces=1.5"}, "--max-faces needs a whole number above 0"},
        {v, VIEWER_BIN, {"--up", "w"}, "--up needs one of x, y, z, -x, -y, -z"},
        {v, VIEWER_BIN, {"--window", "--terminal"}, "--window excludes --terminal"},
        {v, VIEWER_BIN, {"--bad\x1b[2J"}, "unknown option --bad\\e[2J"},
        {r, RECORD_BIN, {"cube", "--frames=0"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--frames", " 3"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "-o"}, "-o needs a value"},
        {r, RECORD_BIN, {"cube", "--time=-1"}, "--time needs seconds from 0 to 4294967295"},
        {r, RECORD_BIN, {"cube", "cube"}, "unexpected argument cube: one MODEL at a time (several need --out-dir DIR)"},
        {r, RECORD_BIN, {"cube", "a b", "c"}, "unexpected argument a b: one MODEL at a time (several need --out-dir DIR)"},
        {r, RECORD_BIN, {"--up=q", "cube"}, "--up needs one of x, y, z, -x, -y, -z"},
        {c, CONVERT_BIN, {}, "no IN file given"},
        {c, CONVERT_BIN, {"a.obj"}, "no OUT file given"},
        {c, CONVERT_BIN, {"a.obj", "b.bin", "c"}, "unexpected argument c"},
        {c, CONVERT_BIN, {"--info", "a.bin", "b.obj"}, "IN excludes --info"},
        {c, CONVERT_BIN, {"--info"}, "--info needs a value"},
        {c, CONVERT_BIN, {"a.obj", "b.bin", "--max-faces=-3"}, "--max-faces needs a whole number above 0"},
        {c, CONVERT_BIN, {"-x", "a.obj", "b.bin"}, "unknown option -x"},
        // "--" ends the options wherever it stands: an option before it gets no value from
        // what follows, and what follows is never an option. The recorder takes one MODEL
        // (several with --out-dir), and says so of the next.
        {r, RECORD_BIN, {"--trace", "t.jsonl", "cube", "--", "x"}, "unexpected argument x: one MODEL at a time (several need --out-dir DIR)"},
        {r, RECORD_BIN, {"cube", "--", "--frames"}, "unexpected argument --frames: one MODEL at a time (several need --out-dir DIR)"},
        {r, RECORD_BIN, {"--", "cube", "--frames", "2"}, "unexpected argument --frames: one MODEL at a time (several need --out-dir DIR)"},
        {r, RECORD_BIN, {"cube", "--trace", "--", "x"}, "--trace needs a value"},
        {r, RECORD_BIN, {"--bogus", "--", "cube"}, "unknown option --bogus"},
        {v, VIEWER_BIN, {"--format", "--", "cube"}, "--format needs a value"},
        {c, CONVERT_BIN, {"--info", "--", "cube.bin"}, "--info needs a value"},
        {c, CONVERT_BIN, {"a.obj", "--", "b.bin", "c"}, "unexpected argument c"},
        {c, CONVERT_BIN, {"--", "a.obj", "b.bin", "-q"}, "unexpected argument -q"},
        // After "--" even -h and --version are arguments, in every program.
        {c, CONVERT_BIN, {"--info", "--", "-h"}, "--info needs a value"},
        {c, CONVERT_BIN, {"a.obj", "--", "b.bin", "-h"}, "unexpected argument -h"},
        {r, RECORD_BIN, {"--trace", "--", "--help"}, "--trace needs a value"},
        {r, RECORD_BIN, {"cube", "--", "--version"}, "unexpected argument --version: one MODEL at a time (several need --out-dir DIR)"},
        {v, VIEWER_BIN, {"-f", "--", "-h"}, "-f needs a value"},
        // Whole numbers are decimal and nothing else; so are the other numbers.
        {r, RECORD_BIN, {"cube", "--frames", "0x10"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--frames", "1e2"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--frames", "1_000"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--frames", "+"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--frames="}, "--frames needs a value"},
        {r, RECORD_BIN, {"cube", "--frames", "000"}, "--frames needs a whole number above 0"},
        {r, RECORD_BIN, {"cube", "--time", "99999999999999999999999"}, "--time needs seconds from 0 to 4294967295"},
        {r, RECORD_BIN, {"cube", "--scale", "09x"}, "--scale needs a whole number from 1 to 8"},
        {r, RECORD_BIN, {"cube", "--delay", "0b11"}, "--delay needs hundredths of a second from 0 to 65535"},
        {v, VIEWER_BIN, {"--fit", "0x10"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {v, VIEWER_BIN, {"--fit", "inf"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {v, VIEWER_BIN, {"--fit", "1.2.3"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {v, VIEWER_BIN, {"--fit", "1e"}, "--fit needs a number of pixels from 0.001 to 16000"},
        {c, CONVERT_BIN, {"a.obj", "b.bin", "--max-faces", "08.0"}, "--max-faces needs a whole number above 0"},
        {v, VIEWER_BIN, {"--up", "+w"}, "--up needs one of x, y, z, -x, -y, -z"},
        {v, VIEWER_BIN, {"--up", "yy"}, "--up needs one of x, y, z, -x, -y, -z"},
        {v, VIEWER_BIN, {"-f", "sixelz"}, "--format needs one of kitty, sixel, symbols, 256"},
        // What the recorder wants, and what -o and OUT may be called.
        {r, RECORD_BIN, {}, "no MODEL given"},
        {r, RECORD_BIN, {"--frames", "2", "-o", "a.gif"}, "no MODEL given"},
        {r, RECORD_BIN, {"cube", "-o", "x.png"},
         "-o writes an animated GIF, so its name ends in .gif (or is - for standard output); PNG frames come "
         "from --png DIR"},
        {r, RECORD_BIN, {"cube", "-o", "gif"},
         "-o writes an animated GIF, so its name ends in .gif (or is - for standard output); PNG frames come "
         "from --png DIR"},
        {c, CONVERT_BIN, {"a.obj", "out.obj"},
         "OUT out.obj has a mesh format's extension (.obj): flatspin would read it as that format, not as a "
         "model file; name it out.bin"},
        {c, CONVERT_BIN, {"a.obj", "Out.STL"},
         "OUT Out.STL has a mesh format's extension (.STL): flatspin would read it as that format, not as a "
         "model file; name it Out.bin"},
    };
    for (const bad &k : cases) {
        SCOPED_TRACE(std::string(k.prog) + " " + (k.args.empty() ? "" : k.args.back()));
        run_res res = run(k.bin, k.args);
        EXPECT_EQ(res.status, 2);
        EXPECT_EQ(res.out, "");
        // The comparison covers all of standard error, so a second line fails as well. For the
        // first row the text is: flatspin: unknown option --bogus; try 'flatspin --help'
        EXPECT_EQ(res.err, std::string(k.prog) + ": " + k.line + "; try '" + k.prog + " --help'\n");
    }
    // The same values spelt both ways are taken alike, and -- ends the options.
    std::string d = temp_dir();
    // Frames are numbered from 0, so --frames 2 makes frame_00001 the last one. The size check
    // after the comparison keeps two missing or empty files from passing as equal.
    run_res spaced = run(RECORD_BIN, {"cube", "--frames", "2", "--time", "5", "--raw", d + "/a"});
    run_res joined = run(RECORD_BIN, {"--frames=2", "--time=5", "--raw=" + d + "/b", "--", "cube"});
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    ASSERT_EQ(joined.status, 0) << joined.err;
    EXPECT_EQ(slurp(d + "/a/frame_00001.raw"), slurp(d + "/b/frame_00001.raw"));
    EXPECT_EQ(slurp(d + "/a/frame_00001.raw").size(), 64000u);
    // Status 1 instead of 2 shows that --x got through the argument check as a MODEL name and
    // failed later, when no such file could be opened.
    run_res dashed = run(RECORD_BIN, {"--frames", "1", "--", "--x"});
    EXPECT_EQ(dashed.status, 1);
    EXPECT_NE(dashed.err.find("Can`t open file --x"), std::string::npos) << dashed.err;
}

TEST(Cli, ViewerModelArgument) {
    std::string dir = temp_dir();
    // A valid model under a name that looks like an option. Reached as "--x" it needs the --
    // before it; reached as "./--x" it begins with a dot and needs nothing.
    put(dir + "/--x", slurp(std::string(MODELS_DIR) + "/cube.bin"));

    // No argument: the program's own message.
    run_res none = run_pty({});
    // The message is looked for in out because the pseudo-terminal carries standard error too; err
    // is empty after run_pty.
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("Can`t open file (null)"), std::string::npos) << none.out;

    // After --, a name that looks like an option is a model; it opens and spins.
    run_res dashed = run_pty({"--", "--x"}, dir);
    EXPECT_EQ(dashed.status, 0) << dashed.out;
    EXPECT_NE(dashed.out.find("\x1b[?2026h"), std::string::npos);

    // Options come before the model: what follows it is ignored, options included.
    run_res after = run_pty({"./--x", "--bogus", "more"}, dir);
    // Status 0 is the proof here: had --bogus after the model been parsed, the run would have
    // ended with the usage error's status 2.
    EXPECT_EQ(after.status, 0) << after.out;

    // A bare name is a bundled model unless the working directory has that file.
    run_res bundled = run_pty({"--terminal", "cube"}, dir);
    // Has to run before the next step puts a file called cube into the folder, as from then on the
    // same name means that file.
    EXPECT_EQ(bundled.status, 0) << bundled.out;
    // One byte is too little for a model, so the complaint about "1 bytes" can come only from this
    // file. It shows that the local file was chosen over the bundled model of that name.
    put(dir + "/cube", "x");
    run_res local = run_pty({"cube"}, dir);
    EXPECT_EQ(local.status, 1);
    EXPECT_NE(local.out.find("Bad model file cube: 1 bytes, too short"), std::string::npos) << local.out;
    run_res missing = run_pty({"no-such-model"}, dir);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("Can`t open file no-such-model"), std::string::npos) << missing.out;
}

TEST(Cli, ViewerPresenterChosenButNotThere) {
    // A well-formed command line that run's surroundings cannot satisfy: no display variables, and
    // standard output in a file. Hence status 1, not the 2 of a usage error.
    struct kase {
        std::vector<std::string> args;
        std::string err;
    };
    // The row with --format expects a complaint about --terminal, which was not given: asking for
    // a terminal picture format counts as asking for the terminal. The last row asks for neither
    // presenter, so its message names both obstacles.
    const kase cases[] = {
        {{"--window", "cube"}, "flatspin: --window: no graphical display is reachable\n"},
        {{"--terminal", "cube"}, "flatspin: --terminal: standard output is not a terminal\n"},
        {{"--format", "sixel", "cube"}, "flatspin: --terminal: standard output is not a terminal\n"},
        {{"cube"}, "flatspin: nothing to show on: no graphical display is reachable and standard output is "
                   "not a terminal\n"},
    };
    for (const kase &k : cases) {
        SCOPED_TRACE(k.args[0]);
        run_res r = run(VIEWER_BIN, k.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, k.err);
    }
}

TEST(Cli, FormatPicksTheTerminalsPictureKind) {
    // mark is a piece of output typical of the format: the 24-bit and the 256-colour sequences for
    // the two character formats, the start of a kitty graphics command, and the start of a sixel
    // image.
    struct kase {
        const char *format, *mark;
    };
    const kase cases[] = {{"symbols", "8;2;"}, {"256", "8;5;"}, {"kitty", "\x1b_G"}, {"sixel", "\x1bP"}};
    for (const kase &k : cases) {
        SCOPED_TRACE(k.format);
        // -f and chafa's spelling "sixels" too.
        run_res r = run_pty(strcmp(k.format, "sixel") ? std::vector<std::string>{"--format=" + std::string(k.format), "cube"}
                                                      : std::vector<std::string>{"-f", "sixels", "cube"});
        EXPECT_EQ(r.status, 0) << r.out;
        // Marks are searched from the first picture on, so whatever the viewer sends before it
        // counts neither for nor against a format.
        size_t pic = r.out.find("\x1b[?2026h");
        ASSERT_NE(pic, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(k.mark, pic), std::string::npos);
        for (const kase &other : cases) {
            // Just the kitty and sixel marks have to be absent from the other formats' output. The
            // colour marks are plain digits that can turn up by chance: the 24-bit colour
            // "38;2;18;5;20" contains "8;5;". Comparing the pointers is enough to tell a row from
            // itself, as both come from the same table.
            if (other.mark != k.mark && strcmp(other.mark, "8;2;") && strcmp(other.mark, "8;5;")) {
                EXPECT_EQ(r.out.find(other.mark, pic), std::string::npos) << other.format;
            }
        }
    }
}

TEST(Cli, ModelsListsTheBundledModels) {
    // Run from the root folder, so the list cannot depend on the directory the tests happen to be
    // started in.
    run_res r = run(VIEWER_BIN, {"--models"}, "/");
    EXPECT_EQ(r.status, 0) << r.err;
    auto ls = lines(r.out);
    // Checks that these names are among the lines, not that they are the whole list, so adding a
    // bundled model does not break the test. The order is checked apart, by bytes, which puts
    // capitals before small letters.
    for (const char *m : {"cube", "icosphere", "torus", "knot", "gem", "star", "jack"})
        EXPECT_NE(std::find(ls.begin(), ls.end(), m), ls.end()) << m;
    EXPECT_TRUE(std::is_sorted(ls.begin(), ls.end()));
}

TEST(Cli, MeshKindByFirstBytes) {
    auto bytes = [](const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); };
    // A binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes for each triangle.
    // stl says 2 and has 84 + 2 * 50 = 184 bytes, which fits; stl_short also says 2 but has 134,
    // which does not.
    std::vector<unsigned char> stl(84 + 2 * 50, 0), stl_short(84 + 50, 0);
    // A binary header may begin with "solid" just as an ASCII file does, so the first word cannot
    // decide; the length has to. The 16 copies the text without its terminating zero.
    memcpy(stl.data(), "solid but binary", 16);
    stl[80] = 2, stl_short[80] = 2;
    std::vector<unsigned char> glb = {'g', 'l', 'T', 'F', 2, 0, 0, 0};
    std::vector<unsigned char> ply_bin = bytes("ply\nformat binary_little_endian 1.0\nend_header\n");
    // Bytes that are not text follow the header, so a check that the whole head is readable text
    // would lose this file; the kind has to come from the opening lines.
    ply_bin.insert(ply_bin.end(), {0, 1, 2, 0xff});
    // A small model file: the number of corners, their coordinates, the number of faces, their
    // corner numbers, all as floats. That makes 1 + 9 + 1 + 3 = 14 values for a single triangle.
    // It must not be taken for any kind of mesh.
    std::vector<float> model = {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 2};
    std::vector<unsigned char> model_bytes((unsigned char *)model.data(), (unsigned char *)(model.data() + model.size()));
    // kind is the expected answer, with a null pointer for bytes that are no known mesh.
    struct kase {
        const char *what;
        std::vector<unsigned char> head;
        const char *kind;
    };
    const kase cases[] = {
        {"obj", bytes("# made by hand\nmtllib a.mtl\no cube\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "OBJ"},
        {"obj, CRLF, faces first seen late", bytes("v 0 0 0\r\nvn 0 0 1\r\nusemtl x\r\n"), "OBJ"},
        {"obj without vertices", bytes("# comment\no thing\n"), nullptr},
        {"text that is not obj", bytes("hello world\nv 1 2 3\n"), nullptr},
        {"ascii stl", bytes("solid cube\n  facet normal 0 0 1\n"), "STL"},
        {"empty ascii stl", bytes("solid x\nendsolid x\n"), "STL"},
        {"solid with nothing after", bytes("solid x\n"), nullptr},
        {"binary stl by its length", stl, "STL"},
        {"binary stl header, wrong length", stl_short, nullptr},
        {"ply", bytes("ply\nformat ascii 1.0\n"), "PLY"},
        {"binary ply", ply_bin, "PLY"},
        {"off", bytes("OFF\n8 6 0\n"), "OFF"},
        {"coff", bytes("COFF 8 6 0\n"), "OFF"},
        {"OFFICE is not off", bytes("OFFICE\n"), nullptr},
        {"gltf", bytes(" {\n  \"asset\": {\"version\": \"2.0\"}\n}"), "glTF"},
        {"json that is not gltf", bytes("{\"a\": 1}"), nullptr},
        {"glb", glb, "GLB"},
        {"a model file", model_bytes, nullptr},
        {"nothing", {}, nullptr},
    };
    for (const kase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each sample is handed over complete, so the same length serves for both size arguments.
        // An unexpected null result fails EXPECT_STREQ cleanly instead of being read as a string.
        const char *k = obj_mesh_kind(c.head.data(), c.head.size(), c.head.size());
        if (c.kind)
            EXPECT_STREQ(k, c.kind);
        else
            EXPECT_EQ(k, nullptr) << k;
    }
}

TEST(Cli, ModelFileHoldingAMeshGetsTheHint) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    // OBJ text under a .bin name: the extension sends it down the model file path, where it fails,
    // and the look at its bytes comes after that. The suggested name keeps the stem and drops the
    // folder, so tri.bin becomes tri.obj.
    std::string path = temp_file(std::vector<unsigned char>(obj.begin(), obj.end()), "tri.bin");
    run_res r = run_pty({path});
    EXPECT_EQ(r.status, 1);
    size_t bad = r.out.find("Bad model file " + path + ": ");
    size_t hint = r.out.find("flatspin: " + path + " looks like an OBJ mesh: open it as tri.obj, or make a "
                             "model file of it with flatspin-convert");
    EXPECT_NE(bad, std::string::npos) << r.out;
    EXPECT_NE(hint, std::string::npos) << r.out;
    // The order matters to a reader: first what went wrong, then what to do about it. Both
    // positions come from one terminal stream, so they can be compared directly.
    EXPECT_LT(bad, hint);

    // The recorder says the same, after the program's own line.
    run_res rec = run(RECORD_BIN, {path, "--frames", "1"});
    EXPECT_EQ(rec.status, 1);
    EXPECT_NE(rec.err.find("Bad model file " + path + ": "), std::string::npos) << rec.err;
    EXPECT_NE(rec.err.find("flatspin-record: " + path + " looks like an OBJ mesh: open it as tri.obj"),
              std::string::npos) << rec.err;

    // A model file that is simply broken gets no hint.
    std::string junk = temp_file(std::vector<unsigned char>(40, 0x41), "junk.bin");
    // Forty letters A fit neither a model nor a mesh, so the error must stand without advice.
    run_res j = run_pty({junk});
    EXPECT_EQ(j.status, 1);
    EXPECT_NE(j.out.find("Bad model file"), std::string::npos) << j.out;
    EXPECT_EQ(j.out.find("looks like"), std::string::npos) << j.out;
}

// ---- mesh files straight in ----------------------------------------------------------------

namespace {

// A tetrahedron with a flattened corner: four corners, four faces wound outward.
const float tet_v[4][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 1.5f}};
// Corner numbers count from 0. The first face, 0 2 1, has the edges (0,3,0) and (2,0,0), whose
// cross product is (0,0,-6): it points down, away from corner 3, and so outward.
const int tet_f[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

// Packs three bytes into 24 bits and writes them as four 6-bit digits; "=" stands in for digits
// with no byte behind them. The single byte "M" (0x4D) gives the digits 19 and 16, hence "TQ==".
// An empty string gives an empty string.
std::string base64(const std::string &s) {
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (size_t i = 0; i < s.size(); i += 3) {
        // The cast to unsigned char matters for bytes from 0x80 up: as a negative char such a byte
        // would spread its sign bits over the higher digits.
        uint32_t n = (unsigned char)s[i] << 16;
        if (i + 1 < s.size())
            n |= (unsigned char)s[i + 1] << 8;
        if (i + 2 < s.size())
            n |= (unsigned char)s[i + 2];
        o += t[(n >> 18) & 63];
        o += t[(n >> 12) & 63];
        o += i + 1 < s.size() ? t[(n >> 6) & 63] : '=';
        o += i + 2 < s.size() ? t[n & 63] : '=';
    }
    return o;
}

// The tetrahedron in each format the issue names, as files of those formats.
std::vector<std::pair<std::string, std::string>> tet_files() {
    std::ostringstream obj, stl, ply, off;
    // The 80-byte header of the binary STL, filled with x so that it does not begin with "solid".
    // Together with the count and four records the file comes to 80 + 4 + 4 * 50 = 284 bytes.
    std::string bin(80, 'x');
    for (auto &v : tet_v)
        obj << "v " << v[0] << " " << v[1] << " " << v[2] << "\n";
    for (auto &f : tet_f)
        obj << "f " << f[0] + 1 << " " << f[1] + 1 << " " << f[2] + 1 << "\n";
    stl << "solid tet\n";
    uint32_t nf = 4;
    bin.append((const char *)&nf, 4);
    for (auto &f : tet_f) {
        stl << " facet normal 0 0 0\n  outer loop\n";
        // The stored normals are zero in both STL files, so they say nothing about which side of a
        // face is outside; the order of the corners has to.
        float zero[3] = {0, 0, 0};
        bin.append((const char *)zero, 12);
        for (int k : f) {
            stl << "   vertex " << tet_v[k][0] << " " << tet_v[k][1] << " " << tet_v[k][2] << "\n";
            bin.append((const char *)tet_v[k], 12);
        }
        // The two-byte attribute field closes each record: 12 bytes of normal, 36 of corners and
        // these 2 make the 50 the format asks for. Leaving it out would shift every later triangle
        // and spoil the length.
        bin.append(2, '\0');
        stl << "  endloop\n endfacet\n";
    }
    stl << "endsolid tet\n";
    ply << "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
           "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
    // Corners, faces and edges; the edge count may be left at 0. In the face lines written below,
    // for OFF and PLY alike, the leading 3 is the number of corners that follow.
    off << "OFF\n4 4 0\n";
    for (auto &v : tet_v) {
        ply << v[0] << " " << v[1] << " " << v[2] << "\n";
        off << v[0] << " " << v[1] << " " << v[2] << "\n";
    }
    for (auto &f : tet_f) {
        ply << "3 " << f[0] << " " << f[1] << " " << f[2] << "\n";
        off << "3 " << f[0] << " " << f[1] << " " << f[2] << "\n";
    }
    // The glTF buffer: 4 corners of three 4-byte floats make 48 bytes, then 12 two-byte corner
    // numbers make 24, in all 72. These figures, the counts and the min and max stand as plain
    // text in the JSON below, so a change to tet_v or tet_f has to be carried over there by hand.
    std::string buf((const char *)tet_v, sizeof tet_v);
    for (auto &f : tet_f)
        for (int k : f) {
            uint16_t i = uint16_t(k);
            buf.append((const char *)&i, 2);
        }
    std::string gltf =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],)"
        R"("buffers":[{"byteLength":72,"uri":"data:application/octet-stream;base64,)" + base64(buf) + R"("}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":24}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3","min":[0,0,0],"max":[2,3,1.5]},)"
        R"({"bufferView":1,"componentType":5123,"count":12,"type":"SCALAR"}]})";
    // The OBJ must stay first, as other tests take it as tet_files()[0]. The binary STL has its
    // extension in capitals, so a reader that compares extensions by case fails on it.
    return {{"tet.obj", obj.str()}, {"tet.stl", stl.str()}, {"tet-bin.STL", bin},
            {"tet.ply", ply.str()}, {"tet.off", off.str()}, {"tet.gltf", gltf}};
}

}  // namespace

TEST(MeshesIn, RecorderGivesTheFramesOfConvertThenRecord) {
    std::string d = temp_dir();
    for (auto &[name, bytes] : tet_files()) {
        SCOPED_TRACE(name);
        std::string mesh = d + "/" + name;
        put(mesh, bytes);
        for (std::vector<std::string> opts : {std::vector<std::string>{}, {"--fit", "40", "--up", "z"},
                                              {"--keep-winding", "--max-faces", "4"}}) {
            SCOPED_TRACE(opts.empty() ? "defaults" : opts[0]);
            // Two routes to the same picture: direct gives the recorder the mesh with the options,
            // while conv turns the mesh into m.bin with those options and via records the result.
            // via gets none of them, because they are already worked into the file.
            std::vector<std::string> conv = {mesh, d + "/m.bin"}, direct = {mesh}, via = {d + "/m.bin"};
            conv.insert(conv.end(), opts.begin(), opts.end());
            direct.insert(direct.end(), opts.begin(), opts.end());
            run_res c = run(CONVERT_BIN, conv);
            ASSERT_EQ(c.status, 0) << c.err;
            for (auto *args : {&direct, &via})
                args->insert(args->end(), {"--time", "77", "--frames", "3", "--raw"});
            direct.push_back(d + "/direct");
            via.push_back(d + "/via");
            run_res a = run(RECORD_BIN, direct), b = run(RECORD_BIN, via);
            // The folders are reused from round to round, so both statuses are asserted before any
            // frame is read; otherwise frames left from an earlier round could be compared.
            ASSERT_EQ(a.status, 0) << a.err;
            ASSERT_EQ(b.status, 0) << b.err;
            for (const char *f : {"frame_00000.raw", "frame_00002.raw"}) {
                std::string x = slurp(d + "/direct/" + f), y = slurp(d + "/via/" + f);
                // Equal frames prove little if both are empty or blank, so the size is fixed and
                // at least one byte must differ from zero.
                ASSERT_EQ(x.size(), 64000u);
                EXPECT_TRUE(x == y) << f;
                EXPECT_NE(x.find_first_not_of('\0'), std::string::npos) << "nothing drawn";
            }
        }
    }
}

TEST(MeshesIn, ViewerShowsEachFormatInATerminal) {
    std::string d = temp_dir();
    for (auto &[name, bytes] : tet_files()) {
        SCOPED_TRACE(name);
        put(d + "/" + name, bytes);
        // Runs inside d with a bare file name, so the name's extension is what marks it as a mesh
        // instead of a bundled model.
        run_res r = run_pty({"--terminal", "--", name}, d);
        EXPECT_EQ(r.status, 0) << r.out;
        size_t pic = r.out.find("\x1b[?2026h");
        ASSERT_NE(pic, std::string::npos) << r.out;
        EXPECT_TRUE(gray_drawn(r.out, pic)) << r.out;
    }
}

TEST(MeshesIn, ARefusedMeshIsRefusedBeforeAnythingIsDrawn) {
    std::string d = temp_dir();
    // Three ways to fail: a mesh that can be read but has nothing to show, a file whose content
    // does not fit its extension, and a file that does not exist.
    put(d + "/bad.obj", "v 0 0 0\nv 1 1 1\nf 1 2 1\n");  // one face of zero area: nothing to show
    put(d + "/junk.stl", "not an stl at all\n");
    for (const char *name : {"bad.obj", "junk.stl", "absent.ply"}) {
        SCOPED_TRACE(name);
        run_res v = run_pty({name}, d);
        EXPECT_EQ(v.status, 1);
        // ESC[?1049h switches to the alternate screen. Had the viewer sent it before reading the
        // mesh, the message would be lost with that screen on the way back, so the error line has
        // to be the first thing written, and the only one.
        EXPECT_EQ(v.out.find("\x1b[?1049h"), std::string::npos) << "display switched: " << v.out;
        EXPECT_EQ(v.out.rfind(std::string("flatspin: ") + name + ": ", 0), 0u) << v.out;
        EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;

        // Both output files are asked for so that their absence can be checked: the mesh has to be
        // read and refused before either is created, or a failed run would leave an empty one
        // behind.
        run_res r = run(RECORD_BIN, {name, "--frames", "2", "-o", "out.gif", "--trace", "t.json"}, d);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(std::string("flatspin-record: ") + name + ": ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(std::ifstream(d + "/out.gif").good());
        EXPECT_FALSE(std::ifstream(d + "/t.json").good());
    }
}

// ---- numbers, spellings and standard input as a user means them ----------------------------

namespace {

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> files_in(const std::string &dir) {
    // The map sorts by name, which makes the result independent of the order readdir gives. Hidden
    // entries are left out, and with them "." and "..". A folder that cannot be opened gives an
    // empty map.
    std::map<std::string, std::string> m;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                m[e->d_name] = slurp(dir + "/" + e->d_name);
        closedir(d);
    }
    return m;
}

// Nothing at all in the folder, hidden files included.
bool empty_dir(const std::string &dir) {
    // Each strcmp is nonzero when the names differ, so an entry adds 1 unless it is "." or "..". A
    // folder that cannot be opened counts as empty too.
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            n += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
        closedir(d);
    }
    return n == 0;
}

}  // namespace

// A leading zero is no octal: each option reads "010" as ten, "08" as eight, as it reads "10".
TEST(CliNumbers, WholeNumbersAreDecimal) {
    std::string d = temp_dir();
    put(d + "/tet.obj", tet_files()[0].second);
    // Two spellings of the same request; the outputs of both runs must agree byte for byte. Some
    // plain forms carry a twist of their own, such as "+2" for 2 and "10.0" for 10.
    struct kase {
        const char *bin;
        std::vector<std::string> padded, plain;
    };
    const kase cases[] = {
        {RECORD_BIN, {"--frames", "010"}, {"--frames", "10"}},
        {RECORD_BIN, {"--frames=08"}, {"--frames", "8"}},
        {RECORD_BIN, {"--time", "0100"}, {"--time", "100"}},
        {RECORD_BIN, {"--delay", "010", "--frames", "2"}, {"--delay", "10", "--frames", "2"}},
        {RECORD_BIN, {"--scale", "02", "--frames", "2"}, {"--scale", "+2", "--frames", "2"}},
        {RECORD_BIN, {"--fit", "010", "--frames", "2"}, {"--fit", "10.0", "--frames", "2"}},
        {CONVERT_BIN, {"--max-faces", "010"}, {"--max-faces", "10"}},
    };
    // Numbers the outputs, two to a case: case i has its padded run in 2i and its plain run in 2i
    // + 1. The checks after the loop count on this, with /0 and /2 for the two --frames cases and
    // /12 for the converter, so new cases belong at the end.
    int n = 0;
    for (const kase &k : cases) {
        std::string out[2];
        for (int w = 0; w < 2; w++) {
            SCOPED_TRACE((w ? k.plain : k.padded)[0] + " " + (w ? k.plain : k.padded).back());
            std::string o = d + "/" + std::to_string(n++);
            std::vector<std::string> a = w ? k.plain : k.padded;
            if (k.bin == std::string(CONVERT_BIN)) {
                // A sphere of many faces, which --max-faces brings down.
                std::ostringstream s;
                // A 12 by 12 grid of points on a sphere, i going round and j going down from the
                // pole. The next loop makes one triangle per grid cell, 11 * 11 = 121. The 11 at
                // the pole have two corners in one place and no area, which leaves 110, far above
                // the limit of 10.
                for (int i = 0; i < 12; i++)
                    for (int j = 0; j < 12; j++)
                        s << "v " << cos(i * 0.5) * sin(j * 0.26) << " " << sin(i * 0.5) * sin(j * 0.26) << " "
                          << cos(j * 0.26) << "\n";
                for (int i = 0; i < 11; i++)
                    for (int j = 0; j < 11; j++)
                        s << "f " << i * 12 + j + 1 << " " << i * 12 + j + 2 << " " << i * 12 + j + 13 << "\n";
                put(d + "/ball.obj", s.str());
                a.insert(a.begin(), {"-q", d + "/ball.obj", o + ".bin"});
            } else {
                a.insert(a.begin(), {d + "/tet.obj", "--raw", o, "-o", o + ".gif"});
                // A fixed time leaves the spelling as the one difference between the two runs. The
                // search is for the separate word --time, so a case that wrote --time=100 would
                // get a second one.
                if (std::find(a.begin(), a.end(), "--time") == a.end())
                    a.insert(a.end(), {"--time", "7"});
            }
            run_res r = run(k.bin, a);
            ASSERT_EQ(r.status, 0) << r.err;
            // Names go in along with the bytes, so a different number of frames shows up as well.
            // For the converter there is no folder o, and its result comes in through the .bin
            // file below.
            for (auto &[name, bytes] : files_in(o))
                out[w] += name + "\n" + bytes;
            out[w] += slurp(o + ".gif") + slurp(o + ".bin") + r.err;
        }
        EXPECT_TRUE(out[0] == out[1]) << k.padded[0];
    }
    // Read as octal, 010 would have given 8 frames. The counts are needed besides the comparison,
    // which would also pass if both runs had ignored the option.
    EXPECT_EQ(files_in(d + "/0").size(), 10u);  // --frames 010
    EXPECT_EQ(files_in(d + "/2").size(), 8u);   // --frames=08
    EXPECT_NE(slurp(d + "/12.bin").size(), 0u);
}

// The checks hand on the decimal value whichever way an option is given them.
TEST(CliNumbers, ChecksAndTransformsAlike) {
    // The starting values lie outside the allowed 0 to 100, so an option that was never stored
    // cannot look like a right answer.
    long long a = -1, b = -1;
    double f = -1;
    std::string w;
    auto app = cli_app("t", "", "t", "");
    app->add_option("--a", a)->check(cli_whole(0, 100, "a"));
    app->add_option("--b", b)->transform(cli_whole(0, 100, "b"));
    app->add_option("--f", f)->check(cli_real(0, 100, "f"));
    app->add_option("--w", w)->check(cli_word({"sixel"}, "w", {{"sixels", "sixel"}}));
    const char *argv[] = {"t", "--a", "010", "--b=08", "--f", "010.50", "--w", "sixels"};
    // 8 is the number of entries in argv and must follow it when arguments are added. The result
    // has to be -1, which is no exit status: the arguments were taken and the program may go on.
    ASSERT_EQ(cli_parse(*app, 8, const_cast<char **>(argv)), -1);
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 8);
    // 10.5 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(f, 10.5);
    EXPECT_EQ(w, "sixel");
}

// f3d's spellings of an axis (+Y, Y, -Z) draw what x, y and -z draw.
TEST(CliNumbers, UpAxisInOtherSpellings) {
    std::string d = temp_dir();
    put(d + "/tet.obj", tet_files()[0].second);
    const std::pair<const char *, const char *> same[] = {{"+Y", "y"}, {"Y", "y"}, {"-Z", "-z"}, {"+x", "x"}};
    for (auto [other, plain] : same) {
        SCOPED_TRACE(other);
        // The folders are named after the plain axis, so the two rounds for y write to the same
        // pair. The check after the loop reads y-a and -z-a and depends on these names.
        std::string a = d + "/" + plain + "-a", b = d + "/" + plain + "-b";
        run_res ra = run(RECORD_BIN, {d + "/tet.obj", "--up", other, "--time", "5", "--frames", "1", "--raw", a});
        run_res rb = run(RECORD_BIN, {d + "/tet.obj", "--up", plain, "--time", "5", "--frames", "1", "--raw", b});
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        EXPECT_TRUE(slurp(a + "/frame_00000.raw") == slurp(b + "/frame_00000.raw"));
    }
    // And they are different axes: -z is not y.
    EXPECT_FALSE(slurp(d + "/y-a/frame_00000.raw") == slurp(d + "/-z-a/frame_00000.raw"));
}

// "-" as MODEL or IN: a model file or any mesh the first bytes tell, read from standard input
// and taken as the same file by name would be; nothing is left in the temporary folder.
TEST(CliStdin, ModelOrMeshFromStandardInput) {
    std::string d = temp_dir(), tmp = d + "/tmp";
    mkdir(tmp.c_str(), 0700);
    // The programs started below inherit this, so the copies they make of standard input land in a
    // folder that holds nothing else, and empty_dir can tell whether one was left behind.
    setenv("TMPDIR", tmp.c_str(), 1);
    std::vector<std::pair<std::string, std::string>> ins = tet_files();
    ins.push_back({"cube.bin", slurp(std::string(MODELS_DIR) + "/cube.bin")});
    for (auto &[name, bytes] : ins) {
        if (name == "tet.gltf" || name == "tet.off")
            continue;  // one of each kind the first bytes tell is enough: OBJ, STL text and binary, PLY
        SCOPED_TRACE(name);
        put(d + "/" + name, bytes);
        // The same bytes go in twice, once through standard input as "-" and once by name, with
        // equal options. The second frame is compared, and then the converter's output in the same
        // way.
        run_res a = run(RECORD_BIN, {"-", "--time", "9", "--frames", "2", "--raw", d + "/in-" + name}, "", d + "/" + name);
        run_res b = run(RECORD_BIN, {d + "/" + name, "--time", "9", "--frames", "2", "--raw", d + "/by-" + name});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_TRUE(slurp(d + "/in-" + name + "/frame_00001.raw") == slurp(d + "/by-" + name + "/frame_00001.raw"));
        run_res c = run(CONVERT_BIN, {"-q", "-", d + "/c.bin"}, "", d + "/" + name);
        run_res e = run(CONVERT_BIN, {"-q", d + "/" + name, d + "/e.bin"});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.err, "");
        EXPECT_TRUE(slurp(d + "/c.bin") == slurp(d + "/e.bin"));
        EXPECT_TRUE(empty_dir(tmp));
    }
    run_res info = run(CONVERT_BIN, {"--info", "-"}, "", d + "/cube.bin");
    EXPECT_EQ(info.status, 0) << info.err;
    // The size follows from the counts: 1 + 8 * 3 + 1 + 12 * 3 = 62 floats of 4 bytes, which makes
    // 248.
    EXPECT_EQ(info.out.rfind("-: 8 vertices, 12 faces, 248 bytes", 0), 0u) << info.out;
    // --info describes model files, so a mesh is refused here even though recording it from
    // standard input works. The refusal is part of the report and therefore on standard output,
    // with status 1.
    info = run(CONVERT_BIN, {"--info", "-"}, "", d + "/tet.obj");
    EXPECT_EQ(info.status, 1);
    EXPECT_NE(info.out.find("flatspin refuses it: Bad model file -: "), std::string::npos) << info.out;

    // Refusals name "-", never the private copy.
    put(d + "/flat.obj", "v 0 0 0\nv 1 0 0\nv 2 0 0\nf 1 2 3\n");
    put(d + "/empty", "");
    put(d + "/junk", std::string(300, 'j'));
    ASSERT_EQ(truncate((d + "/empty").c_str(), 0), 0);
    std::string big = d + "/big";
    put(big, "");
    // One byte over the limit: 100 << 20 is 104857600, and the file gets 104857601. truncate
    // extends it without writing data, so on most file systems it takes up hardly any room.
    ASSERT_EQ(truncate(big.c_str(), off_t(100 << 20) + 1), 0);
    struct kase {
        // line is how the first error line goes on after the program's name. It is matched as a
        // beginning, so the text after it may vary, as with the details of a bad model file.
        const char *bin, *prog, *in, *line;
    };
    const kase bad[] = {
        {CONVERT_BIN, "flatspin-convert", "flat.obj", "-: every triangle in it has zero area"},
        {RECORD_BIN, "flatspin-record", "flat.obj", "-: every triangle in it has zero area"},
        {RECORD_BIN, "flatspin-record", "empty", "-: nothing on standard input"},
        {CONVERT_BIN, "flatspin-convert", "big", "-: more than 100 MiB on standard input; give the file's name instead"},
        {CONVERT_BIN, "flatspin-convert", "junk", "Bad model file -: "},
    };
    for (const kase &k : bad) {
        SCOPED_TRACE(std::string(k.prog) + " " + k.in);
        run_res r = k.bin == std::string(CONVERT_BIN) ? run(k.bin, {"-q", "-", d + "/no.bin"}, "", d + "/" + k.in)
                                                      : run(k.bin, {"-", "--frames", "1"}, "", d + "/" + k.in);
        EXPECT_EQ(r.status, 1);
        std::string first = lines(r.err).empty() ? "" : lines(r.err)[0];
        EXPECT_EQ(first.rfind(std::string(k.prog) + ": " + k.line, 0), 0u) << r.err;
        // The path of the temporary copy would mean nothing to the user, who typed "-", so no part
        // of the message may mention that folder.
        EXPECT_EQ(r.err.find(tmp), std::string::npos) << r.err;
        EXPECT_FALSE(std::ifstream(d + "/no.bin").good());
    }
    EXPECT_TRUE(empty_dir(tmp));

    // The viewer: a model file and a mesh from standard input, keys from the terminal; the
    // terminal itself as standard input is refused.
    for (const char *name : {"cube.bin", "tet.obj"}) {
        SCOPED_TRACE(name);
        // The viewer's standard input is the file here, so the q that ends it with status 0 must
        // have been read from the controlling terminal.
        run_res v = run_pty({"-"}, "", d + "/" + name);
        EXPECT_EQ(v.status, 0) << v.out;
        size_t pic = v.out.find("\x1b[?2026h");
        ASSERT_NE(pic, std::string::npos) << v.out;
        EXPECT_TRUE(gray_drawn(v.out, pic));
    }
    // Without a file, run_pty leaves the terminal as standard input. Waiting for a model to be
    // typed there would look like a hang, so the viewer has to refuse at once and draw nothing.
    run_res t = run_pty({"-"});
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.out.find("\x1b[?2026h"), std::string::npos);
    EXPECT_NE(t.out.find("flatspin: -: standard input is a terminal; give - a file or a pipe"), std::string::npos)
        << t.out;
    EXPECT_TRUE(empty_dir(tmp));
    unsetenv("TMPDIR");
}

// A slip in a bundled model's name gets the name meant; a file saved under another format's
// extension gets the extension of what it holds.
TEST(CliHints, MisspeltNamesAndMisnamedMeshes) {
    std::string d = temp_dir();
    struct kase {
        std::string arg, hint;
    };
    // The slips covered are two letters swapped, one missing, a wrong capital and a different
    // spelling. "zzzzz" is near no bundled name, and "./knto" has a folder in it and so means a
    // file; neither may get a suggestion.
    const kase names[] = {
        {"knto", "flatspin-record: did you mean knot? see --models"},
        {"toru", "flatspin-record: did you mean torus? see --models"},
        {"Cube", "flatspin-record: did you mean cube? see --models"},
        {"icosfere", "flatspin-record: did you mean icosphere? see --models"},
        {"zzzzz", ""},
        {"./knto", ""},
    };
    for (const kase &k : names) {
        SCOPED_TRACE(k.arg);
        run_res r = run(RECORD_BIN, {k.arg, "--frames", "1"}, d);
        EXPECT_EQ(r.status, 1);
        auto ls = lines(r.err);
        EXPECT_NE(std::find(ls.begin(), ls.end(), "Can`t open file " + k.arg), ls.end()) << r.err;
        // Compares two truths: a suggestion is present exactly when one is expected. The plain
        // error line is required in either case, so the hint adds to it and does not replace it.
        EXPECT_EQ(r.err.find("did you mean") != std::string::npos, !k.hint.empty()) << r.err;
        if (!k.hint.empty()) {
            EXPECT_NE(std::find(ls.begin(), ls.end(), k.hint), ls.end()) << r.err;
        }
    }
    run_res v = run_pty({"knto"}, d);
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("flatspin: did you mean knot? see --models"), std::string::npos) << v.out;

    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
    // A sound OBJ under two wrong extensions, one of them in capitals. The suggestion must come
    // from the content, so both lead to tri.obj.
    put(d + "/tri.stl", obj);
    put(d + "/tri.PLY", obj);
    put(d + "/real.stl", "solid x\n facet normal 0 0 1\n");  // a broken STL: no hint
    const std::pair<const char *, const char *> runs[] = {{RECORD_BIN, "flatspin-record"}, {CONVERT_BIN, "flatspin-convert"}};
    for (auto [bin, prog] : runs)
        for (const char *f : {"tri.stl", "tri.PLY", "real.stl"}) {
            SCOPED_TRACE(std::string(prog) + " " + f);
            std::vector<std::string> a = {f};
            // The two programs need different words after the file: the converter an OUT name, the
            // recorder --frames and its value, which is pushed below.
            a.push_back(bin == std::string(CONVERT_BIN) ? "o.bin" : "--frames");
            if (bin != std::string(CONVERT_BIN))
                a.push_back("1");
            run_res r = run(bin, a, d);
            EXPECT_EQ(r.status, 1);
            auto ls = lines(r.err);
            ASSERT_FALSE(ls.empty());
            EXPECT_EQ(ls[0].rfind(std::string(prog) + ": " + f + ": ", 0), 0u) << r.err;
            std::string hint = std::string(prog) + ": " + f + " looks like an OBJ mesh: " +
                               (bin == std::string(CONVERT_BIN) ? "convert" : "open") + " it as tri.obj";
            // The broken STL holds what its extension says, so the refusal is all there is to
            // report. For the others the hint must be the second line, right after the refusal; a
            // missing line compares as empty and fails without reading past the end.
            if (strcmp(f, "real.stl") == 0)
                EXPECT_EQ(ls.size(), 1u) << r.err;
            else
                EXPECT_EQ(ls.size() > 1 ? ls[1] : "", hint) << r.err;
        }
}

// Two viewers on one terminal meet whatever name each has its output by: the terminal's own
// device (/dev/pts/N) or /dev/tty, which stands for it. The names are private links here.
TEST(CliTerminal, SecondViewerByAnotherNameOfTheTerminalIsRefused) {
    std::string d = temp_dir();
    ASSERT_EQ(symlink("/dev/tty", (d + "/tty").c_str()), 0);
    // Both orders are tried, because the viewer that comes second has to recognise the terminal
    // whichever of the two names it was given and whichever the first one has.
    for (bool first_by_tty : {false, true}) {
        SCOPED_TRACE(first_by_tty ? "first on /dev/tty" : "second on /dev/tty");
        std::string dir = d + (first_by_tty ? "/b" : "/a");
        mkdir(dir.c_str(), 0700);
        // The first in the background (its keys from the terminal itself), the second once the
        // first shows its picture.
        std::string v = std::string("'") + VIEWER_BIN + "' --terminal cube";
        // The script starts one viewer in the background, waits until the test creates the file
        // go, then runs the second and leaves its error text in err and its status in st. The
        // final wait keeps the shell, and with it the terminal, alive until the first viewer has
        // ended. A shell without job control gives a background command no terminal input, so that
        // viewer must get its keys from the terminal itself.
        std::string script = (first_by_tty ? v + " >" + d + "/tty &" : v + " &") + " while [ ! -e " + dir +
                             "/go ]; do sleep 0.05; done; " + (first_by_tty ? v : v + " >" + d + "/tty") + " 2>" +
                             dir + "/err; echo $? >" + dir + "/st; wait";
        int master = -1;
        winsize ws{40, 120, 0, 0};
        // forkpty starts a new session on the pseudo-terminal, so /dev/tty means this very
        // terminal for the shell and for both viewers.
        pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid == 0) {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("TERM", "xterm-256color", 1);
            unsetenv("TMUX");
            execl("/bin/sh", "sh", "-c", script.c_str(), (char *)nullptr);
            _exit(127);
        }
        std::string out;
        bool went = false, ended = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            pollfd pf{master, POLLIN, 0};
            if (poll(&pf, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    out.append(buf, size_t(n));
                else if (!(n < 0 && errno == EINTR))
                    break;
            }
            // The end of the first picture shows that the first viewer now holds the terminal.
            // Creating go any earlier would let the second start in a race with it.
            if (!went && out.find("\x1b[?2026l") != std::string::npos)
                went = std::ofstream(dir + "/go").good();
            // A non-empty st means that the second viewer is done. Typing q before that would end
            // the first one, and the second would find the terminal free and have nothing to
            // refuse.
            if (went && !ended && !slurp(dir + "/st").empty())
                ended = write(master, "q", 1) == 1;  // the first is ended by a key
        }
        // After a normal end the shell has already gone or is about to, and its status is not
        // looked at. After the 30 seconds the kill is what lets waitpid return. The process has
        // not been waited for yet, so its number cannot belong to another one.
        kill(pid, SIGKILL);
        int st = 0;
        waitpid(pid, &st, 0);
        close(master);
        EXPECT_TRUE(went) << out;
        // The newline comes from echo. The err file is compared as a whole, so the refusal has to
        // be that one line, under either name of the terminal.
        EXPECT_EQ(slurp(dir + "/st"), "1\n");
        EXPECT_EQ(slurp(dir + "/err"), "flatspin: another flatspin is showing its picture on this terminal\n");
    }
}
