// cli.cpp -- the command-line convention of the three programs: help, usage errors, the
// parse, checks of numbers and axes, and the mesh options the programs share.
#include "cli.h"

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
    app->set_version_flag("-V,--version",
                          std::string(prog) + " " + FLATSPIN_VERSION +
                              "\nCopyright 2026 the flatspin developers.\n"
                              "Released under the MIT licence: free to use, copy, change and pass on, with no "
                              "warranty.",
                          "show the version and licence and exit");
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

// The checks of this file given with ->check, which hands on the value as typed, also
// hand on their plain form: each is put first once more, as a transform.
static void values_handed_on(CLI::App &app) {
    for (CLI::Option *o : app.get_options()) {
        std::vector<CLI::Validator> again;
        for (int k = 0;; k++) {
            CLI::Validator *v;
            try {
                v = o->get_validator(k);
            } catch (const CLI::OptionNotFound &) {
                break;
            }
            if (v->get_name() == "cli" && !v->get_modifying())
                again.push_back(*v);
        }
        for (CLI::Validator &v : again)
            o->transform(v.non_modifying(false).name("cli-again"));
    }
}

int cli_parse(CLI::App &app, int argc, char **argv) {
    values_handed_on(app);
    // Judged before CLI11 sees the line: it would take the "--" as the option's value and
    // then read what follows as options ("--info -- -h" showing the help).
    std::string cut = value_cut_by_mark(app, argc, argv);
    if (!cut.empty())
        return cli_usage_error(app, cut + " needs a value");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        fputs(app.help().c_str(), stdout);
        return finish_stdout(prog_of(app), 0);
    } catch (const CLI::CallForVersion &e) {
        printf("%s\n", e.what());
        return finish_stdout(prog_of(app), 0);
    } catch (const CLI::ParseError &e) {
        return cli_usage_error(app, reason(app, e));
    }
    return -1;
}

// The digits of a whole number in decimal, without a sign or leading zeros; false for
// anything else. CLI11 would read "010" as octal and "0x10" as hex: the value handed on is
// this canonical form, so every number means what it says in decimal.
static bool decimal_whole(const std::string &s, std::string *canon) {
    size_t k = 0;
    bool neg = false;
    if (k < s.size() && (s[k] == '+' || s[k] == '-'))
        neg = s[k++] == '-';
    if (k == s.size() || s.find_first_not_of("0123456789", k) != std::string::npos)
        return false;
    k = std::min(s.find_first_not_of('0', k), s.size() - 1);
    *canon = s.substr(k);
    if (neg && *canon != "0")
        *canon = "-" + *canon;
    return true;
}

CLI::Validator cli_whole(long long lo, long long hi, const std::string &what) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            std::string d;
            if (!decimal_whole(s, &d) || d.size() > (d[0] == '-' ? 20u : 19u))
                return "needs " + what;  // past any long long, whose range strtoll judges
            errno = 0;
            long long v = strtoll(d.c_str(), nullptr, 10);
            if (errno || v < lo || v > hi)
                return "needs " + what;
            s = d;
            return std::string();
        },
        "", "cli");
}

CLI::Validator cli_real(double lo, double hi, const std::string &what) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            // Decimal only: digits with at most one point, and a decimal exponent. strtod
            // alone would also take hex ("0x10"), "inf" and "nan".
            size_t k = s.size() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
            size_t mant = s.find_first_of("eE", k);
            std::string m = s.substr(k, mant == std::string::npos ? std::string::npos : mant - k);
            std::string d, e;
            bool ok = !m.empty() && m != "." && m.find_first_not_of("0123456789.") == std::string::npos &&
                      std::count(m.begin(), m.end(), '.') <= 1 &&
                      (mant == std::string::npos || decimal_whole(s.substr(mant + 1), &e));
            double v = ok ? strtod(s.c_str(), nullptr) : 0;
            if (!ok || !std::isfinite(v) || v < lo || v > hi)
                return "needs " + what;
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", v);
            s = buf;
            return std::string();
        },
        "", "cli");
}

CLI::Validator cli_word(const std::vector<std::string> &words, const std::string &what,
                        const std::vector<std::pair<std::string, std::string>> &also) {
    return CLI::Validator(
        [=](std::string &s) -> std::string {
            for (const auto &[other, word] : also)
                if (s == other) {
                    s = word;
                    return std::string();
                }
            return std::find(words.begin(), words.end(), s) != words.end() ? std::string() : "needs " + what;
        },
        "", "cli");
}

CLI::Validator cli_axis() {
    return CLI::Validator(
        [](std::string &s) -> std::string {
            // x, +x, -x in either case: "+Y" and "-Z" as other viewers write them.
            size_t k = s.size() == 2 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
            if (s.size() != k + 1 || !strchr("xyzXYZ", s[k]) || !s[k])
                return "needs one of x, y, z, -x, -y, -z";
            s = (s[0] == '-' ? "-" : "") + std::string(1, char(tolower((unsigned char)s[k])));
            return std::string();
        },
        "", "cli");
}

void cli_mesh_options(CLI::App &app, conv_opts &o, const std::string &group) {
    app.add_option("--fit", o.fit, "no vertex farther than this from the centre\n(default 95: inside the 200 rows however it turns)")
        ->option_text("PIXELS")
        ->group(group)
        ->transform(cli_real(0.001, 16000, "a number of pixels from 0.001 to 16000"));
    app.add_option("--max-faces", o.max_faces, "at most N faces (simplified to fit)")
        ->option_text("N")
        ->group(group)
        ->transform(cli_whole(1, 1000000000, "a whole number above 0"));
    app.add_option("--up", o.up, "the source's up axis: x, y, z, -x, -y or -z, in\neither case, + allowed (default: as the file\nsays, else z for STL, COB, SMD and HMP, y\nfor the rest)")
        ->option_text("AXIS")
        ->group(group)
        ->transform(cli_axis());
    app.add_flag("--keep-winding", o.keep_winding,
                 "keep each face's vertex order as in the file\n(for a source that shows inside out otherwise)")
        ->group(group);
}
