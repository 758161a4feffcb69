// cli.h -- the command line as the three programs read it: one parser (CLI11), one way to
// show help and the version and to report a usage error, and what the viewer and the
// recorder share (the converter's viewing options, bundled models, mesh files opened directly).
#pragma once

#include "convert_lib.h"
#include "safeio.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

// A program's parser: -h/--help, -V/--version ("PROG VERSION", the project's version),
// `--opt value` and `--opt=value`, `--` ending the options, the last of a repeated option
// winning. usage: the synopsis lines after "Usage: " (one per line, the program's name
// included); statuses: the exit statuses, printed at the end of the help. Help is laid out
// for 80 columns: option texts must keep to that (long texts break with '\n').
std::unique_ptr<CLI::App> cli_app(const char *prog, const std::string &about,
                                  const std::string &usage, const std::string &statuses);

// Parses argv. Returns -1 when the program should go on; otherwise the status to end with:
// 0 after help or the version was printed on stdout, 2 after a usage error, which is one
// line on stderr: "PROG: WHAT; try 'PROG --help'".
int cli_parse(CLI::App &app, int argc, char **argv);

// Prints a usage error found after parsing (as cli_parse does) and returns 2.
int cli_usage_error(const CLI::App &app, const std::string &what);

// Checks for option values, refusing with "needs WHAT": a whole number from lo to hi, a
// number from lo to hi, one of a list of words. Numbers are read in decimal only (a leading
// 0 is no octal, 0x no hex) and handed on in their plain decimal form, which CLI11 then
// converts (it would read "010" as octal); given with ->check or ->transform alike, as
// cli_parse makes a check of these hand its value on too. also: other spellings of the
// words, each with the word it stands for, which is handed on in its place.
CLI::Validator cli_whole(long long lo, long long hi, const std::string &what);
CLI::Validator cli_real(double lo, double hi, const std::string &what);
CLI::Validator cli_word(const std::vector<std::string> &words, const std::string &what,
                        const std::vector<std::pair<std::string, std::string>> &also = {});
// An axis: x, y or z, with + or - in front or not, in either case; handed on as "x" or "-x".
CLI::Validator cli_axis();

// The converter's options that matter for viewing a mesh (--fit, --up, --keep-winding,
// --max-faces), with the converter's defaults and ranges, stored in o, listed in the help
// under group.
void cli_mesh_options(CLI::App &app, conv_opts &o, const std::string &group);

// ---- bundled models ------------------------------------------------------------------------

// The directory of the bundled models: share/flatspin/models beside the installed program's
// bin directory, else models/ beside the program in its build directory. Empty when neither
// exists.
std::string cli_models_dir();

// The file a model argument names: the argument itself when a file of that name exists or it
// has a '/' in it; else the bundled model of that name (NAME or NAME.bin), when there is one.
std::string cli_model_path(const std::string &arg);

// After the program could not open the model arg (status 1): when arg is a bare name that is
// no file and no bundled model but a bundled model's name with a slip or two, prints
// "PROG: did you mean NAME? see --models" on stderr.
void cli_name_hint(const char *prog, const std::string &arg);

// Prints the bundled models' names (without .bin), one a line, sorted, for --models.
// Returns the status to end with.
int cli_list_models(const char *prog);

// ---- standard input as MODEL ("-") -----------------------------------------------------------

// The most read from standard input: more is refused, with the way round it (the file's name).
constexpr size_t cli_stdin_max = size_t(100) << 20;

// Reads standard input to its end into *bytes. False after printing "PROG: -: WHY" on stderr:
// it is a terminal, it holds nothing or more than cli_stdin_max bytes, or it cannot be read.
bool cli_read_stdin(const char *prog, std::vector<unsigned char> *bytes);

// bytes as a file of a private folder in $TMPDIR (else /tmp), named stdin.EXT by what its
// first bytes show (a mesh format's extension, else .bin), for the mesh reader, which reads
// files by name. Returns its path; d is the folder, removed by out_dir_discard (also on a
// signal once out_cleanup_on_signals is in place). Empty after printing why it cannot.
std::string cli_stdin_temp(const char *prog, const std::vector<unsigned char> &bytes, out_dir *d);

// line with every mention of the temporary copy tmp (as escaped) replaced by "-".
std::string cli_as_stdin(std::string line, const std::string &tmp);

// ---- mesh files ----------------------------------------------------------------------------

// When path names a mesh file by its extension, converts it in memory with o into *img and
// returns 1; returns 0 for a model file (img untouched); -1 after printing the converter's
// refusal, "PROG: REASON", on stderr (and cli_kind_hint's line). path "-" is standard input:
// a mesh there is converted, a model file is put in *img as it is; either returns 1. When read is not null it receives the files read
// besides the mesh file (a glTF's buffers), which no output may replace.
int cli_convert(const char *prog, const std::string &path, const conv_opts &o,
                std::vector<unsigned char> *img, std::vector<conv_read> *read = nullptr);

// After the converter refused the mesh file path: when its first bytes plainly belong to a
// mesh of another format than its extension says, prints "PROG: PATH looks like an OBJ mesh:
// WAY NAME.obj" on stderr.
void cli_kind_hint(const char *prog, const std::string &path, const char *way);

// After a run that ended with status 1 on the model file path: when the checks refuse the
// file and its first bytes plainly belong to a mesh file, prints a second line on stderr
// naming the way to open it (the extension to give it, or flatspin-convert).
void cli_mesh_hint(const char *prog, const std::string &path);
