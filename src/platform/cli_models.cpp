// cli_models.cpp -- the bundled models: where they are installed, a bare name taken as one,
// their list, and a hint for a name that is nearly one of theirs.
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

static bool is_dir(const std::string &d) {
    struct stat st{};
    return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string cli_models_dir() {
    char exe[PATH_MAX];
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

std::string cli_model_path(const std::string &arg) {
    struct stat st{};
    if (arg.empty() || arg == "-" || arg.find('/') != std::string::npos || lstat(arg.c_str(), &st) == 0)
        return arg;
    std::string dir = cli_models_dir();
    if (dir.empty() || arg == "." || arg == "..")
        return arg;
    for (const std::string &name : {arg, arg + ".bin"})
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return dir + "/" + name;
    return arg;
}

// The bundled models' names, sorted; false when there is no folder of them.
static bool model_names(std::vector<std::string> *names) {
    std::string dir = cli_models_dir();
    DIR *d = dir.empty() ? nullptr : opendir(dir.c_str());
    if (!d)
        return false;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
            names->push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

int cli_list_models(const char *prog) {
    std::vector<std::string> names;
    if (!model_names(&names)) {
        fprintf(stderr, "%s: no bundled models found\n", prog);
        return 1;
    }
    for (const std::string &n : names)
        printf("%s\n", esc(n).c_str());
    return finish_stdout(prog, 0);
}

// Edits (a letter added, dropped, changed, or two neighbours swapped) that make a into b,
// letters compared without case.
static size_t edits(const std::string &a, const std::string &b) {
    size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
    auto same = [&](size_t i, size_t j) { return tolower((unsigned char)a[i]) == tolower((unsigned char)b[j]); };
    for (size_t i = 0; i <= n; i++)
        for (size_t j = 0; j <= m; j++) {
            if (!i || !j) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + !same(i - 1, j - 1)});
            if (i > 1 && j > 1 && same(i - 1, j - 2) && same(i - 2, j - 1))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

void cli_name_hint(const char *prog, const std::string &arg) {
    struct stat st{};
    std::vector<std::string> names;
    if (arg.empty() || arg == "-" || arg.find('/') != std::string::npos || lstat(arg.c_str(), &st) == 0 ||
        arg.size() > 64 || !model_names(&names))
        return;
    // One slip in a short name, two in a longer one: further off, it is some other name.
    std::string base = arg.size() > 4 && arg.compare(arg.size() - 4, 4, ".bin") == 0 ? arg.substr(0, arg.size() - 4)
                                                                                       : arg;
    size_t most = base.size() <= 4 ? 1 : 2, best = most + 1;
    std::string near;
    for (const std::string &n : names) {
        size_t e = edits(base, n);
        if (e < best) {
            best = e;
            near = n;
        }
    }
    if (!near.empty() && near != arg)
        fputs(esc_line(std::string(prog) + ": did you mean " + near + "? see --models").c_str(), stderr);
}
