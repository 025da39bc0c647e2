// sunras: reads and writes Sun raster files through the sunras filter, as
// a host imaging toolkit does. The command line is parsed by CLI11; each
// command converts one file (IN OUT) or many into a folder (IN... -o DIR).
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <CLI/CLI.hpp>

#include "batch.h"
#include "commands.h"
#include "file_io.h"
#include "pipeline/pipeline.h"

#ifndef SUNRAS_VERSION
#define SUNRAS_VERSION "unknown"
#endif

namespace {

const char *const infoUsage = "sunras info [--json] FILE...";
const char *const decodeUsage =
    "sunras decode [-q|-v] [--strict] [-f F] [--pad|--alpha first|last] [IN.ras [OUT]]\n"
    "       sunras decode [-q|-v] [--strict] [-f F] [--pad|--alpha first|last] [-j N] [-r] "
    "IN.ras... -o DIR";
const char *const encodeUsage =
    "sunras encode [-q|-v] [--strict] [--depth 1|4|8|24|32] [--rle] [IN [OUT.ras]]\n"
    "       sunras encode [-q|-v] [--strict] [--depth 1|4|8|24|32] [--rle] [-j N] [-r] IN... -o "
    "DIR";

std::string usageOf(const std::string &command) {
    if (command == "info") return infoUsage;
    if (command == "decode") return decodeUsage;
    if (command == "encode") return encodeUsage;
    return std::string(infoUsage) + "\n       " + decodeUsage + "\n       " + encodeUsage +
           "\n       sunras --help | --version | COMMAND --help";
}

// CLI11's help with the tool's own usage lines at the top, and each option
// with the name of its value only (no type, range, REQUIRED or Excludes).
class UsageFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App *app, std::string) const override {
        return "usage: " + usageOf(app->get_parent() != nullptr ? app->get_name() : "") + "\n";
    }
    std::string make_option_opts(const CLI::Option *option) const override {
        if (option->get_positional() || option->get_items_expected_max() == 0) return "";
        std::string name = option->get_type_name();
        return " " + name.substr(0, name.find(':'));
    }
};

const char *const toolFooter =
    "A FILE, IN or OUT of - is standard input or output, and so are a left-out IN and OUT\n"
    "(decode writes PNG there unless --format says otherwise; binary data is not written to\n"
    "a terminal). Outputs are written under a temporary name and renamed when complete.\n"
    "Exit status: 0 done, 1 a file failed, 2 wrong usage, 3 written from an incomplete\n"
    "file. See sunras(1).";

const char *const decodeFooter =
    "Writes PNG, PNM (PBM/PGM/PPM) or PAM, by OUT's extension or --format. Palettes give an\n"
    "indexed PNG (the map's order and indexes kept) or RGB, or gray when all their colors\n"
    "in use are gray; black and white 1-bit pictures give a 1-bit PNG, or PBM where asked.\n"
    "32-bit pictures: the pad byte is found (the lane that holds one value; when both vary,\n"
    "the first), and one that varies, or holds one value other than 0 or 255, is kept as\n"
    "alpha in PNG and PAM; --pad names the pad lane and drops it, --alpha names a lane kept as\n"
    "alpha. With -o, each IN.ras becomes DIR/IN.png (or the --format's extension); with -r,\n"
    "a folder IN is converted with its tree below it.";

const char *const encodeFooter =
    "Reads PNG, PNM or PAM and writes a plain (type 1) or, with --rle, run-length (type 2)\n"
    "raster file. Unless --depth says otherwise, the depth is the smallest of 1, 8 and 24\n"
    "that holds the picture exactly, as pnmtorast chooses: black and white 1; gray, a\n"
    "palette or at most 256 colors 8; more colors 24; with alpha 32 (4 only when asked).\n"
    "Colors are never lost: a depth that cannot hold the picture is refused, naming the\n"
    "one that would. Samples of more than 8 bits are rounded to 8, with a warning when\n"
    "any changes (--strict refuses them instead). With -o, each IN becomes DIR/IN.ras;\n"
    "with -r, a folder IN is converted with its tree below it.";

const char *const infoFooter =
    "One line for each raster file: size, depth, type, color map, compression, the bytes\n"
    "in memory, the row fill byte, the 32-bit pad layout and whether the pixel data is\n"
    "complete. --json prints a JSON array of one object a file.";

int usageError(const std::string &command, const std::string &problem) {
    sunras::printErrorLine("sunras: " + problem + "\nusage: " + usageOf(command) +
                           (command.empty() ? "" : "\n(sunras " + command + " --help for more)"));
    return 2;
}

// The first word of the command line that names no command and no option of
// the command it follows, with what is wrong with it; empty when every word
// is known. Options' values are skipped, "--" ends the options.
bool takesValue(const CLI::Option &option) { return option.get_items_expected_max() > 0; }

std::string unknownWord(const CLI::App &app, int argc, char **argv) {
    const CLI::App *command = nullptr;
    auto optionNamed = [&](const std::string &name) -> const CLI::Option * {
        const CLI::Option *option = command ? command->get_option_no_throw(name) : nullptr;
        return option ? option : app.get_option_no_throw(name);
    };
    auto where = [&] { return command ? " for sunras " + command->get_name() : std::string(); };
    bool operandsOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (!operandsOnly && word == "--") {
            operandsOnly = true;
        } else if (!operandsOnly && word.size() > 2 && word.compare(0, 2, "--") == 0) {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option *option = optionNamed(name);
            if (option == nullptr) return "unknown option '" + name + "'" + where();
            if (takesValue(*option) && name.size() == word.size()) ++i;
        } else if (!operandsOnly && word.size() > 1 && word[0] == '-') {
            // Short options, several in one word (-qv), the last may take a
            // value (-j4, -j 4).
            for (size_t k = 1; k < word.size(); ++k) {
                const CLI::Option *option = optionNamed(std::string("-") + word[k]);
                if (option == nullptr)
                    return "unknown option '-" + std::string(1, word[k]) + "'" +
                           (word.size() > 2 ? " in '" + word + "'" : "") + where();
                if (takesValue(*option)) {
                    if (k + 1 == word.size()) ++i;
                    break;
                }
            }
        } else if (command == nullptr) {
            for (const CLI::App *sub : app.get_subcommands({}))
                if (sub->get_name() == word) command = sub;
            if (command == nullptr) return "unknown command '" + word + "'";
        }
    }
    return "";
}

// CLI11's words for what is missing, in the tool's.
std::string usageProblem(const std::string &command, const std::string &what) {
    if (command.empty() && what.find("subcommand") != std::string::npos)
        return "a command is needed: info, decode or encode";
    // "--jobs: 1 required N:UINT in [1 - 4096] missing"
    if (size_t colon = what.find(": 1 required");
        colon != std::string::npos && what.find("missing") != std::string::npos)
        return "option " + what.substr(0, colon) + " needs a value";
    return what;
}

// Options shared by decode and encode.
struct JobOptions {
    std::vector<std::string> files;
    std::string outputDir;
    unsigned jobs = 0;
    bool recursive = false;
    bool strict = false;
    bool quiet = false;
    bool verbose = false;
};

CLI::App *addJobCommand(CLI::App &app, const char *name, const char *description,
                        const char *footer, JobOptions &c) {
    CLI::App *command = app.add_subcommand(name, description);
    command->footer(footer);
    command->add_option("FILE", c.files,
                        "IN OUT, or the inputs of a batch with -o (left out: standard input "
                        "and output)");
    command
        ->add_option("-o,--output-dir", c.outputDir,
                     "write each output into DIR, named after its input")
        ->type_name("DIR");
    command
        ->add_option("-j,--jobs", c.jobs, "convert N files at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u));
    command->add_flag("-r,--recursive", c.recursive,
                      "with -o: a folder IN is converted with the tree below it, into the same "
                      "folders below DIR");
    command->add_flag("--strict", c.strict, "refuse damaged or lossy input instead of warning");
    CLI::Option *quiet = command->add_flag("-q,--quiet", c.quiet, "no warnings, no progress line");
    command
        ->add_flag("-v,--verbose", c.verbose,
                   "a line for each file: what was read and written, bytes, time")
        ->excludes(quiet);
    return command;
}

unsigned defaultJobs() {
    unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

// IN OUT, or IN... -o DIR, converted by convert(input, output).
template <typename Convert>
int runJobs(const std::string &command, const JobOptions &c, const std::string &extension,
            sunras::IsPicture picture, Convert convert) {
    if (c.outputDir.empty()) {
        if (c.recursive) return usageError(command, "-r needs -o DIR, the folder to convert into");
        if (c.files.size() > 2)
            return usageError(command, "extra operand '" + c.files[2] +
                                           "' (to convert several files, give -o DIR)");
        // As netpbm's programs: a left-out output is standard output, and a
        // left-out input standard input.
        const std::string input = c.files.empty() ? "-" : c.files[0];
        const std::string output = c.files.size() < 2 ? "-" : c.files[1];
        std::string same;
        if (!sunras::checkNotAnInput(input, output, same)) return sunras::fail(output, same);
        return convert(input, output);
    }
    if (c.files.empty()) return usageError(command, "-o needs the inputs to convert");
    std::vector<sunras::BatchFile> files;
    std::string error;
    bool planned = c.recursive
                       ? sunras::planTree(c.files, c.outputDir, extension, picture, files, error)
                       : sunras::planBatch(c.files, c.outputDir, extension, files, error);
    if (!planned) return usageError(command, error);
    struct stat folder {};
    if (::stat(c.outputDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return sunras::fail(c.outputDir, "not a folder (the output folder must exist)");
    if (c.recursive && !sunras::makeTreeFolders(files, error))
        return sunras::fail(c.outputDir, error);
    bool progress = !c.quiet && ::isatty(STDERR_FILENO) == 1;
    return sunras::runBatch(files, c.jobs > 0 ? c.jobs : defaultJobs(), progress,
                            [&](const sunras::BatchFile &f) { return convert(f.input, f.output); });
}

#if defined(__GLIBC__)
// Large blocks come from the heap and stay there when freed, so that the
// next picture-sized buffer reuses pages already touched instead of mapping
// fresh ones, which the system must clear. Two arenas whatever the number
// of threads: each arena beyond the first reserves 64 MB of address space,
// which under ulimit -v made a batch fail where one job fits, and the
// tool's allocations are few and large (the threads hardly contend for
// them).
void tuneAllocator() {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    mallopt(M_ARENA_MAX, 2);
}
#else
void tuneAllocator() {}
#endif

// The commands, their options and what the command line gave them.
struct CommandLine {
    CLI::App app{
        "sunras: Sun raster files to and from PNG, PNM and PAM, through the sunras filter.",
        "sunras"};
    CLI::App *info = nullptr;
    CLI::App *decode = nullptr;
    CLI::App *encode = nullptr;

    std::vector<std::string> infoFiles;
    sunras::InfoOptions infoOptions;

    JobOptions decoding;
    std::string format;
    std::string pad = "auto";
    std::string alpha;

    JobOptions encoding;
    // A word, not a number: CLI11 reads "08" as a failed octal number, "010" as 8.
    std::string depth;
    bool runLength = false;

    // The command given, or "" when none was.
    std::string commandGiven(int argc, char **argv) const {
        for (int i = 1; i < argc; ++i)
            for (const CLI::App *sub : {info, decode, encode})
                if (sub->get_name() == argv[i]) return argv[i];
        return "";
    }
    std::string commandParsed() const {
        for (const CLI::App *sub : {info, decode, encode})
            if (sub->parsed()) return sub->get_name();
        return "";
    }
};

void addInfo(CommandLine &c) {
    c.info = c.app.add_subcommand("info", "describe raster files");
    c.info->footer(infoFooter);
    c.info->add_option("FILE", c.infoFiles, "raster files");
    c.info->add_flag("--json", c.infoOptions.json, "JSON: an array of one object a file");
}

void addDecode(CommandLine &c) {
    c.decode =
        addJobCommand(c.app, "decode", "raster files to PNG, PNM or PAM", decodeFooter, c.decoding);
    c.decode
        ->add_option("-f,--format", c.format,
                     "the output format (default: OUT's extension; PNG for - and -o)")
        ->type_name("F")
        ->check(CLI::IsMember({"png", "pnm", "pbm", "pgm", "ppm", "pam"}, CLI::ignore_case));
    CLI::Option *padOption =
        c.decode
            ->add_option("--pad", c.pad,
                         "32-bit pictures: the pad byte, first or last, dropped (RGB out); "
                         "auto: found, and kept as alpha where it varies")
            ->type_name("LANE")
            ->check(CLI::IsMember({"auto", "first", "last"}));
    c.decode
        ->add_option("--alpha", c.alpha,
                     "32-bit pictures: the byte first or last of each pixel kept as alpha")
        ->type_name("LANE")
        ->check(CLI::IsMember({"first", "last"}))
        ->excludes(padOption);
}

void addEncode(CommandLine &c) {
    c.encode = addJobCommand(c.app, "encode", "PNG, PNM or PAM files to raster files", encodeFooter,
                             c.encoding);
    c.encode->add_option("-d,--depth", c.depth, "1, 4, 8, 24 or 32 (default: the picture's own)")
        ->type_name("D")
        ->check(CLI::IsMember({"1", "4", "8", "24", "32"}));
    c.encode->add_flag("--rle", c.runLength, "run-length encoded (type 2)");
}

void defineCommands(CommandLine &c) {
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(40);
    c.app.formatter(formatter);
    c.app.footer(toolFooter);
    c.app.set_version_flag("-V,--version", std::string("sunras ") + SUNRAS_VERSION);
    c.app.require_subcommand(1, 1);
    c.app.fallthrough();  // -V and -h of the tool after a command's name too
    addInfo(c);
    addDecode(c);
    addEncode(c);
}

// Parses the command line into c: nothing when a command is to run, else
// the exit status (help, version, a usage error).
std::optional<int> parseCommandLine(CommandLine &c, int argc, char **argv) {
    if (argc == 2 && std::string(argv[1]) == "help") {
        std::fputs(c.app.help().c_str(), stdout);
        return 0;
    }
    if (std::string word = unknownWord(c.app, argc, argv); !word.empty())
        return usageError(c.commandGiven(argc, argv), word);
    // The operands after "--" are taken here: CLI11 (2.1) reads only the
    // first of them as an operand of a command, and the next as an option.
    std::vector<std::string> afterSeparator;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            afterSeparator.assign(argv + i + 1, argv + argc);
            argc = i;
            break;
        }
    }
    try {
        c.app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return c.app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return c.app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return c.app.exit(e);
    } catch (const CLI::ParseError &e) {
        const std::string command = c.commandParsed();
        if (command.empty()) {
            // The first word that is no option and no command.
            for (int i = 1; i < argc; ++i)
                if (argv[i][0] != '-')
                    return usageError("", "unknown command '" + std::string(argv[i]) + "'");
        }
        return usageError(command, usageProblem(command, e.what()));
    }
    for (auto [command, files] :
         {std::pair{c.info, &c.infoFiles}, std::pair{c.decode, &c.decoding.files},
          std::pair{c.encode, &c.encoding.files}})
        if (command->parsed())
            files->insert(files->end(), afterSeparator.begin(), afterSeparator.end());
    return std::nullopt;
}

int runInfoCommand(const CommandLine &c) {
    if (c.infoFiles.empty()) return usageError("info", "info needs a file to describe");
    return sunras::runInfo(c.infoFiles, c.infoOptions);
}

sunras::DecodeOptions decodeOptionsOf(const CommandLine &c) {
    sunras::DecodeOptions options;
    if (!c.format.empty()) options.format = sunras::formatNamed(c.format);
    const std::string &lane = c.alpha.empty() ? c.pad : c.alpha;
    if (lane == "first") options.pad = sunras::PadLane::First;
    if (lane == "last") options.pad = sunras::PadLane::Last;
    options.lane = !c.alpha.empty() ? sunras::LaneUse::Alpha
                   : options.pad    ? sunras::LaneUse::Pad
                                    : sunras::LaneUse::Found;
    options.strict = c.decoding.strict;
    options.quiet = c.decoding.quiet;
    options.verbose = c.decoding.verbose;
    return options;
}

int runDecodeCommand(const CommandLine &c) {
    const sunras::DecodeOptions options = decodeOptionsOf(c);
    const JobOptions &d = c.decoding;
    const bool oneOutput = d.outputDir.empty() && d.files.size() == 2;
    if (oneOutput && !options.format && d.files[1] != "-" && !sunras::formatOfFileName(d.files[1]))
        return usageError("decode",
                          "cannot tell the output format from '" + d.files[1] +
                              "': name it .png, .pnm, .pbm, .pgm, .ppm or .pam, or give --format");
    if (!c.alpha.empty()) {
        std::optional<sunras::ImageFormat> out = options.format;
        if (!out && oneOutput) out = sunras::formatOfFileName(d.files[1]);
        if (out && *out != sunras::ImageFormat::Png && *out != sunras::ImageFormat::Pam)
            return usageError("decode", "--alpha needs an output that holds alpha: PNG or PAM");
    }
    std::string extension = sunras::extensionOf(options.format.value_or(sunras::ImageFormat::Png));
    return runJobs("decode", d, extension, sunras::isRasterFile,
                   [&](const std::string &in, const std::string &out) {
                       return sunras::runDecode(in, out, options);
                   });
}

int runEncodeCommand(const CommandLine &c) {
    const JobOptions &e = c.encoding;
    sunras::EncodeOptions options;
    if (!c.depth.empty()) options.depth = std::stoi(c.depth);
    options.runLength = c.runLength;
    options.strict = e.strict;
    options.quiet = e.quiet;
    options.verbose = e.verbose;
    if (e.outputDir.empty() && e.files.size() == 2 && e.files[1] != "-") {
        // An output name that says another format is a mistake, not a wish
        // for raster data under that name.
        std::string named = sunras::otherFormatOfFileName(e.files[1]);
        if (!named.empty())
            return usageError("encode", "'" + e.files[1] + "' names a " + named +
                                            " file, and encode writes raster files: name it .ras");
    }
    return runJobs("encode", e, ".ras", sunras::isImageFile,
                   [&](const std::string &in, const std::string &out) {
                       return sunras::runEncode(in, out, options);
                   });
}

int runCommand(int argc, char **argv) {
    tuneAllocator();
    CommandLine c;
    defineCommands(c);
    if (std::optional<int> status = parseCommandLine(c, argc, argv)) return *status;
    if (c.info->parsed()) return runInfoCommand(c);
    if (c.decode->parsed()) return runDecodeCommand(c);
    return runEncodeCommand(c);
}

}  // namespace

int main(int argc, char **argv) {
    // Whatever went to standard output must have arrived there. The
    // commands report their own allocation failures, naming the file; this
    // is the last resort for one that escapes them.
    sunras::ignoreFileSizeSignal();
    sunras::removeTemporariesOnSignals();
    try {
        return sunras::finishStandardOutput(runCommand(argc, argv));
    } catch (const std::bad_alloc &) {
        sunras::printErrorLine("sunras: out of memory");
        return 1;
    }
}
