// cli.cpp -- the command-line convention of the three programs, and the model arguments
// the viewer and the recorder share.
#include "cli.h"

#include "objfile.h"
#include "safeio.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Help with the program's own synopsis and options shown as "-h, --help".
class cli_format : public CLI::Formatter {
public:
    explicit cli_format(std::string usage) : usage_(std::move(usage)) {}
    // Each line of usage_ becomes one synopsis line, and CLI11's own arguments go unused. Both
    // prefixes are seven characters wide, so the synopses line up: "a\nb" gives "Usage: a", then "
    // or:  b", then a blank line. A newline at the very end adds no empty synopsis, because at
    // then equals the size and the loop stops.
    std::string make_usage(const CLI::App *, std::string) const override {
        std::string out, pad = "Usage: ";
        size_t at = 0;
        while (at < usage_.size()) {
            size_t e = usage_.find('\n', at);
            if (e == std::string::npos)
                e = usage_.size();
            out += pad + usage_.substr(at, e - at) + "\n";
            pad = "  or:  ";
            at = e + 1;
        }
        return out + "\n";
    }
    std::string make_description(const CLI::App *app) const override {
        std::string d = app->get_description();
        return d.empty() ? d : d + "\n\n";
    }
    // Empty parts may leave runs of newlines, so the parts are joined first and the spacing is
    // settled afterwards. The footer then follows exactly one blank line, whichever part came
    // last.
    std::string make_help(const CLI::App *app, std::string name, CLI::AppFormatMode mode) const override {
        std::string out = make_usage(app, name) + make_description(app) + make_positionals(app) +
                          make_groups(app, mode);
        // One blank line between parts, whatever each part brings.
        for (size_t k; (k = out.find("\n\n\n")) != std::string::npos;)
            out.erase(k, 1);
        if (out.size() < 2 || out.compare(out.size() - 2, 2, "\n\n") != 0)
            out += "\n";
        return out + app->get_footer() + "\n";
    }
    // Only the text set with option_text is shown. CLI11's usual type names, defaults and
    // requirements stay out of the help, so an option without that text shows its name alone.
    std::string make_option_opts(const CLI::Option *opt) const override {
        return opt->get_option_text().empty() ? "" : " " + opt->get_option_text();
    }
    std::string make_option_name(const CLI::Option *opt, bool positional) const override {
        if (positional)
            return opt->get_name(true, false);
        std::string n = opt->get_name(false, true);
        // The search resumes at k + 2, past the comma and the space just put in: "-h,--help"
        // becomes "-h, --help".
        for (size_t k = n.find(','); k != std::string::npos; k = n.find(',', k + 2))
            n.replace(k, 1, ", ");
        return n;
    }

private:
    std::string usage_;
};

// The pointer leads into the app's own name string, so it must not be kept longer than app.
const char *prog_of(const CLI::App &app) { return app.get_name().c_str(); }

// The first word after "...: " in a message of CLI11's, for the arguments it did not expect.
std::string after_colon(const std::string &m) {
    size_t k = m.find(": ");
    std::string s = k == std::string::npos ? m : m.substr(k + 2);
    size_t sp = s.find(' ');
    return sp == std::string::npos ? s : s.substr(0, sp);
}

// CLI11's reason, in this program's words.
std::string reason(const CLI::App &app, const CLI::ParseError &e) {
    // The message is recast by the type of the error, and each recast that cuts at the colon first
    // makes sure there is one. A message that fits no case falls through to the end and keeps its
    // wording but for the first letter.
    std::string m = e.what();
    size_t colon = m.find(": ");
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        // The arguments left over, as given (a message would split one holding a space). The
        // list holds the "--" that ended the options too; what follows it is never an option.
        std::vector<std::string> left = app.remaining();
        bool after_mark = false;
        for (const std::string &a : left) {
            if (a == "--" && !after_mark) {
                after_mark = true;
                continue;
            }
            // The first leftover word decides the message. A lone "-" counts as an argument, hence
            // the size test, and so does "-x" once the mark has been passed.
            return (!after_mark && a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + a;
        }
        return "unexpected argument " + after_colon(m);
    }
    // The validators below return only "needs ...", relying on this join to put the option's name
    // in front.
    if (dynamic_cast<const CLI::ValidationError *>(&e) && colon != std::string::npos)
        return m.substr(0, colon) + " " + m.substr(colon + 2);  // "--frames needs ..."
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e) && colon != std::string::npos &&
        m.size() > 8 && m.compare(m.size() - 8, 8, " missing") == 0)
        return m.substr(0, colon) + " needs a value";
    if (dynamic_cast<const CLI::ConversionError *>(&e) && m.find("flag") != std::string::npos &&
        colon != std::string::npos)
        return m.substr(0, colon) + " takes no value";
    // A sentence of CLI11's starts lower-case here; a name that starts it keeps its case.
    if (m.size() > 1 && isupper((unsigned char)m[0]) && islower((unsigned char)m[1]))
        m[0] = char(tolower((unsigned char)m[0]));
    return m;
}

// The option just before the "--" that ends the options when it wants a value, which "--"
// then cut off ("--trace -- x"); empty when there is none.
std::string value_cut_by_mark(const CLI::App &app, int argc, char **argv) {
    // Starting at 2 keeps argv[k - 1] from being the program's name.
    for (int k = 2; k < argc; k++) {
        if (strcmp(argv[k], "--") != 0)
            continue;
        std::string before = argv[k - 1];
        // A word such as "--fit=50" carries its value already, and a lone "-" or a plain word is
        // no option, so the mark cut nothing off.
        if (before.size() < 2 || before[0] != '-' || before.find('=') != std::string::npos)
            return "";
        const CLI::Option *o = app.get_option_no_throw(before);
        // A flag has a type size of 0 and an option with an optional value expects at least 0, so
        // neither is reported as lacking one.
        return o && o->get_type_size_min() > 0 && o->get_expected_min() > 0 ? before : "";
    }
    return "";
}

}  // namespace

std::unique_ptr<CLI::App> cli_app(const char *prog, const std::string &about,
                                  const std::string &usage, const std::string &statuses) {
    auto app = std::make_unique<CLI::App>(about, prog);
    auto fmt = std::make_shared<cli_format>(usage);
    fmt->column_width(22);
    fmt->label("Positionals", "Arguments");
    app->formatter(fmt);
    app->set_help_flag("-h,--help", "show this help and exit");
    app->set_version_flag("-V,--version", std::string(prog) + " " + FLATSPIN_VERSION,
                          "show the version and exit");
    // Options added later inherit this default, so it has to be set before the caller adds its
    // own. A repeated option then takes its last value: "--fit 50 --fit 80" gives 80.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app->footer(statuses);
    return app;
}

// The whole line goes through esc_line because what may hold words straight from the command line.
// The result, 2, is the exit status that cli_parse hands on.
int cli_usage_error(const CLI::App &app, const std::string &what) {
    const char *prog = prog_of(app);
    std::string line = std::string(prog) + ": " + what + "; try '" + prog + " --help'";
    fputs(esc_line(line).c_str(), stderr);
    return 2;
}

// Returns -1 when the program should go on, otherwise the status to exit with. Help and version
// requests are exceptions derived from ParseError, so their handlers must stand before the general
// one or they would be reported as usage errors.
int cli_parse(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        fputs(app.help().c_str(), stdout);
        return finish_stdout(prog_of(app), 0);
    } catch (const CLI::CallForVersion &e) {
        printf("%s\n", e.what());
        return finish_stdout(prog_of(app), 0);
    } catch (const CLI::ParseError &e) {
        std::string cut = value_cut_by_mark(app, argc, argv);
        return cli_usage_error(app, cut.empty() ? reason(app, e) : cut + " needs a value");
    }
    // Asked after a successful parse as well, so that an option cut off by "--" is refused even
    // where CLI11 raised no error.
    std::string cut = value_cut_by_mark(app, argc, argv);
    if (!cut.empty())
        return cli_usage_error(app, cut + " needs a value");
    return -1;
}

// The validator holds copies of the limits and the text, so it may outlive this call. An empty
// result means the value is accepted.
CLI::Validator cli_whole(long long lo, long long hi, const std::string &what) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            char *end;
            errno = 0;
            long long v = strtoll(s.c_str(), &end, 10);
            // strtoll skips leading space and reads an empty string as 0 with *end at the
            // terminator, so both are refused explicitly. "12x" fails on *end, and a number too
            // big for long long fails on errno, which is cleared beforehand because success leaves
            // it alone.
            bool ok = !s.empty() && !isspace((unsigned char)s[0]) && !errno && !*end && v >= lo && v <= hi;
            return ok ? std::string() : "needs " + what;
        },
        "");
}

// Works as cli_whole does, with strtod, so "1e3" is read as 1000. strtod also takes "inf" and
// "nan", which isfinite turns away.
CLI::Validator cli_real(double lo, double hi, const std::string &what) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            char *end;
            errno = 0;
            double v = strtod(s.c_str(), &end);
            bool ok = !s.empty() && !isspace((unsigned char)s[0]) && !errno && !*end && std::isfinite(v) &&
                      v >= lo && v <= hi;
            return ok ? std::string() : "needs " + what;
        },
        "");
}

// The match is exact and case-sensitive: with "x" in the list, "X" is refused.
CLI::Validator cli_word(const std::vector<std::string> &words, const std::string &what) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            return std::find(words.begin(), words.end(), s) != words.end() ? std::string() : "needs " + what;
        },
        "");
}

// The options write straight into o while the app parses, so o must live until then. An option
// that is not given leaves its field as the caller set it.
void cli_mesh_options(CLI::App &app, conv_opts &o, const std::string &group) {
    app.add_option("--fit", o.fit, "no vertex farther than this from the centre\n(default 95: inside the 200 rows however it turns)")
        ->option_text("PIXELS")
        ->group(group)
        ->check(cli_real(0.001, 16000, "a number of pixels from 0.001 to 16000"));
    app.add_option("--max-faces", o.max_faces, "at most N faces (simplified to fit)")
        ->option_text("N")
        ->group(group)
        ->check(cli_whole(1, 1000000000, "a whole number above 0"));
    app.add_option("--up", o.up, "the source's up axis: x, y, z, -x, -y or -z\n(default: as the file says; z for STL, else y)")
        ->option_text("AXIS")
        ->group(group)
        ->check(cli_word({"x", "y", "z", "+x", "+y", "+z", "-x", "-y", "-z"}, "one of x, y, z, -x, -y, -z"));
    app.add_flag("--keep-winding", o.keep_winding,
                 "keep each face's vertex order as in the file\n(for a source that shows inside out otherwise)")
        ->group(group);
}

// ---- bundled models ------------------------------------------------------------------------

static bool is_dir(const std::string &d) {
    struct stat st{};
    return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Looks beside the running executable, not in the working directory: for "/opt/bin/prog" the base
// is "/opt/bin/". FLATSPIN_MODELS_REL is tried before "models", and an empty string means that no
// directory was found.
std::string cli_models_dir() {
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte is held back for the zero stored at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "";
    exe[n] = 0;
    std::string bin(exe);
    bin = bin.substr(0, bin.rfind('/') + 1);
    for (const char *rel : {FLATSPIN_MODELS_REL, "models"})
        if (is_dir(bin + rel))
            return bin + rel;
    return "";
}

// A word with a slash, or one that names something in the working directory, is taken as a path,
// so a local file wins over a bundled model. lstat makes even a dangling link count as present.
// Otherwise "cube" is looked up as "cube" and then "cube.bin" in the models directory, and comes
// back unchanged if neither is a regular file.
std::string cli_model_path(const std::string &arg) {
    struct stat st{};
    if (arg.empty() || arg.find('/') != std::string::npos || lstat(arg.c_str(), &st) == 0)
        return arg;
    std::string dir = cli_models_dir();
    if (dir.empty() || arg == "." || arg == "..")
        return arg;
    for (const std::string &name : {arg, arg + ".bin"})
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return dir + "/" + name;
    return arg;
}

int cli_list_models(const char *prog) {
    std::string dir = cli_models_dir();
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d) {
        fprintf(stderr, "%s: no bundled models found\n", prog);
        return 1;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        // A file named just ".bin" is passed over, since cutting the ending would leave an empty
        // name.
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
            names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
    // readdir gives names in no particular order, so they are sorted for a stable listing.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        printf("%s\n", esc(n).c_str());
    return finish_stdout(prog, 0);
}

// ---- mesh files ----------------------------------------------------------------------------

int cli_convert(const char *prog, const std::string &path, const conv_opts &o,
                std::vector<unsigned char> *img, std::vector<conv_read> *read) {
    // Cleared before the name is tested, so the caller finds no stale entries even when nothing is
    // converted.
    if (read)
        read->clear();
    // The result is 0 for a name that is not a mesh's, with img untouched, 1 after a conversion,
    // and -1 after a failure already reported on stderr.
    if (!is_mesh_name(path))
        return 0;
    std::string err;
    auto note = [&](conv_note k, const std::string &s) {
        if (k == note_simplified && !o.quiet)
            fprintf(stderr, "%s: %s\n", prog, s.c_str());
    };
    if (!convert_file(path, o, img, &err, note, read)) {
        // The converter's reason is one line with names escaped already.
        std::string line = std::string(prog) + ": " + err;
        if (line.empty() || line.back() != '\n')
            line += '\n';
        fputs(line.c_str(), stderr);
        return -1;
    }
    return 1;
}

void cli_mesh_hint(const char *prog, const std::string &path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. Only a regular file is
    // read afterwards.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat st{};
    std::vector<unsigned char> head(65536);
    size_t n = 0;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        ssize_t r;
        while (n < head.size() && (r = read(fd, head.data() + n, head.size() - n)) > 0)
            n += size_t(r);
    }
    close(fd);
    char why[160];
    // A model is checked only when the whole file fits in head, because check_obj needs all its
    // bytes. A valid model gets no hint, and a longer file goes on to be judged by its first 65536
    // bytes and its size.
    if (n == 0 || (n <= obj_max_len && uint64_t(st.st_size) == n && check_obj(head.data(), uint32_t(n), why, sizeof why)))
        return;
    const char *kind = obj_mesh_kind(head.data(), n, uint64_t(st.st_size));
    if (!kind)
        return;
    std::string ext = "." + std::string(kind);
    for (char &c : ext)
        c = char(tolower((unsigned char)c));
    std::string base = path.substr(path.rfind('/') + 1);
    size_t dot = base.rfind('.');
    // The old ending is replaced: "part.dat" with kind "STL" becomes "part.stl". A name without a
    // dot, or with its last dot in front as in ".part", is kept whole and the ending added.
    std::string renamed = (dot == std::string::npos || dot == 0 ? base : base.substr(0, dot)) + ext;
    std::string line = std::string(prog) + ": " + path + " looks like " +
                       (kind[0] == 'O' || kind[0] == 'S' ? "an " : "a ") + kind + " mesh: open it as " + renamed +
                       ", or make a model file of it with flatspin-convert";
    fputs(esc_line(line).c_str(), stderr);
}
