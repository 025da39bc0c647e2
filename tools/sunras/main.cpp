// sunras: reads and writes Sun raster files through the sunras filter, as
// a host imaging toolkit does. The command line is parsed by CLI11; each
// command converts one file (IN OUT) or many into a folder (IN... -o DIR).
#include <cstdio>
#include <memory>
#include <new>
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
#include "signal_cleanup.h"

#ifndef SUNRAS_VERSION
#define SUNRAS_VERSION "unknown"
#endif

namespace {

const char *const infoUsage = "sunras info [--json] FILE...";
const char *const decodeUsage =
    "sunras decode [-q|-v] [--strict] [--format F] [--pad auto|first|last] IN.ras OUT\n"
    "       sunras decode [-q|-v] [--strict] [--format F] [--pad auto|first|last] [-j N] IN.ras... "
    "-o DIR";
const char *const encodeUsage =
    "sunras encode [-q|-v] [--strict] [--depth 1|4|8|24|32] [--rle] IN OUT.ras\n"
    "       sunras encode [-q|-v] [--strict] [--depth 1|4|8|24|32] [--rle] [-j N] IN... -o DIR";

// An empty or unknown command gets the usage of all three. Lines after the first start with seven
// blanks, the width of the "usage: " that both callers put in front, so the commands line up.
std::string usageOf(const std::string &command) {
    if (command == "info") return infoUsage;
    if (command == "decode") return decodeUsage;
    if (command == "encode") return encodeUsage;
    return std::string(infoUsage) + "\n       " + decodeUsage + "\n       " + encodeUsage +
           "\n       sunras --help | --version | COMMAND --help";
}

// CLI11's help with the tool's own usage lines at the top.
class UsageFormatter : public CLI::Formatter {
public:
    // CLI11 passes the app whose help is asked for. The root has no parent and maps to the empty
    // name, so sunras --help shows every command while sunras decode --help shows decode alone.
    std::string make_usage(const CLI::App *app, std::string) const override {
        return "usage: " + usageOf(app->get_parent() != nullptr ? app->get_name() : "") + "\n";
    }
};

const char *const toolFooter =
    "A FILE, IN or OUT of - is standard input or output (decode writes PNG there unless\n"
    "--format says otherwise; binary data is not written to a terminal). Outputs are\n"
    "written under a temporary name and renamed when complete.\n"
    "Exit status: 0 done, 1 a file failed, 2 wrong usage, 3 written from an incomplete\n"
    "file. See sunras(1).";

const char *const decodeFooter =
    "Writes PNG, PNM (PBM/PGM/PPM) or PAM, by OUT's extension or --format. Palettes give\n"
    "RGB, or gray when all their colors are gray; black and white 1-bit pictures give a\n"
    "1-bit PNG, or PBM where asked. 32-bit pictures: the pad byte is found (the lane that\n"
    "holds one value; when both vary, the last if clearly more of it is 0 or 255) unless\n"
    "--pad says which; a pad byte that varies is kept as alpha in PNG and PAM. With -o,\n"
    "each IN.ras becomes DIR/IN.png (or the --format's extension).";

const char *const encodeFooter =
    "Reads PNG, PNM or PAM and writes a plain (type 1) or, with --rle, run-length (type 2)\n"
    "raster file. The depth follows the picture unless --depth says otherwise: black and\n"
    "white 1, gray 8, a palette 1, 4 or 8 by its size, RGB 24, RGB with alpha 32. Colors\n"
    "are never lost: a depth that cannot hold the picture is refused, naming the one that\n"
    "would. Samples of more than 8 bits are rounded to 8, with a warning when any changes\n"
    "(--strict refuses them instead). With -o, each IN becomes DIR/IN.ras.";

const char *const infoFooter =
    "One line for each raster file: size, depth, type, color map, compression, the bytes\n"
    "in memory, the row fill byte, the 32-bit pad layout and whether the pixel data is\n"
    "complete. --json prints one JSON object for a file, an array for several.";

// Returns 2, the status for a wrong command line, where fail() returns 1 for a file. An empty
// command leaves out the pointer to a command's own --help, since none was recognized.
int usageError(const std::string &command, const std::string &problem) {
    sunras::printErrorLine("sunras: " + problem + "\nusage: " + usageOf(command) +
                           (command.empty() ? "" : "\n(sunras " + command + " --help for more)"));
    return 2;
}

// Options shared by decode and encode.
struct Conversion {
    std::vector<std::string> files;
    std::string outputDir;
    // 0 means -j was not given and runConversion() takes defaultJobs(); the option's range starts
    // at 1, so a user cannot pass 0.
    unsigned jobs = 0;
    bool strict = false;
    bool quiet = false;
    bool verbose = false;
};

// The options are bound to the fields of c by reference and filled in only by app.parse(), so c
// has to live until then.
CLI::App *addConversion(CLI::App &app, const char *name, const char *description,
                        const char *footer, Conversion &c) {
    CLI::App *command = app.add_subcommand(name, description);
    command->footer(footer);
    // One list takes the operands of both forms, because nothing here tells an output from an
    // input; runConversion() counts them once it knows whether -o came.
    command->add_option("FILE", c.files, "IN OUT, or the inputs of a batch with -o")->required();
    command
        ->add_option("-o,--output-dir", c.outputDir,
                     "write each output into DIR, named after its input")
        ->type_name("DIR");
    command
        ->add_option("-j,--jobs", c.jobs, "convert N files at once (default: the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u));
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
int runConversion(const std::string &command, const Conversion &c, const std::string &extension,
                  Convert convert) {
    // Without -o exactly two operands are allowed. For decode a.ras b.png c.png the size is 3 and
    // the message names files[2], c.png, the first one too many. An empty -o value counts as no
    // -o.
    if (c.outputDir.empty()) {
        if (c.files.size() < 2)
            return usageError(command, command + " needs an input and an output");
        if (c.files.size() > 2)
            return usageError(command, "extra operand '" + c.files[2] +
                                           "' (to convert several files, give -o DIR)");
        std::string same;
        if (!sunras::checkNotAnInput(c.files[0], c.files[1], same))
            return sunras::fail(c.files[1], same);
        return convert(c.files[0], c.files[1]);
    }
    std::vector<sunras::BatchFile> files;
    std::string error;
    if (!sunras::planBatch(c.files, c.outputDir, extension, files, error))
        return usageError(command, error);
    // A bad plan is a usage error (2), a missing folder a failure (1). stat() follows symlinks, so
    // a link to a folder is accepted.
    struct stat folder {};
    if (::stat(c.outputDir.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
        return sunras::fail(c.outputDir, "not a folder (the output folder must exist)");
    bool progress = !c.quiet && ::isatty(STDERR_FILENO) == 1;
    return sunras::runBatch(files, c.jobs > 0 ? c.jobs : defaultJobs(), progress,
                            [&](const sunras::BatchFile &f) { return convert(f.input, f.output); });
}

}  // namespace

int runCommand(int argc, char **argv);

int main(int argc, char **argv) {
    // Whatever went to standard output must have arrived there. The
    // commands report their own allocation failures, naming the file; this
    // is the last resort for one that escapes them.
    sunras::ignoreFileSizeSignal();
    try {
        // The inner call ends first, so the command's local objects are gone before standard
        // output is flushed and checked, and its status passes through finishStandardOutput(),
        // which may turn it into 1.
        return sunras::finishStandardOutput(runCommand(argc, argv));
    } catch (const std::bad_alloc &) {
        sunras::printErrorLine("sunras: out of memory");
        return 1;
    }
}

// Declares the commands and their options, lets CLI11 fill the variables bound to them, then
// copies these into the options of the command that was named and runs it. Until app.parse()
// returns, the bound variables hold only their defaults.
int runCommand(int argc, char **argv) {
#if defined(__GLIBC__)
    // Large blocks come from the heap and stay there when freed, so that
    // the next picture-sized buffer reuses pages already touched instead of
    // mapping fresh ones, which the system must clear.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    // Two arenas whatever the number of threads: each arena beyond the
    // first reserves 64 MB of address space, which under ulimit -v made a
    // batch fail where one job fits, and the tool's allocations are few
    // and large (the threads hardly contend for them).
    mallopt(M_ARENA_MAX, 2);
#endif
    CLI::App app(
        "sunras: Sun raster files to and from PNG, PNM and PAM, through the sunras filter.",
        "sunras");
    auto formatter = std::make_shared<UsageFormatter>();
    formatter->column_width(40);
    // Has to precede the add_subcommand() calls: a CLI11 subcommand copies its parent's formatter
    // when it is created, as it does the fallthrough setting below.
    app.formatter(formatter);
    app.footer(toolFooter);
    app.set_version_flag("-V,--version", std::string("sunras ") + SUNRAS_VERSION);
    // Without a command the parse fails, and a parse that succeeds leaves exactly one of the three
    // parsed, which the dispatch at the end relies on.
    app.require_subcommand(1, 1);
    app.fallthrough();  // -V and -h of the tool after a command's name too

    std::vector<std::string> infoFiles;
    sunras::InfoOptions infoOptions;
    CLI::App *info = app.add_subcommand("info", "describe raster files");
    info->footer(infoFooter);
    info->add_option("FILE", infoFiles, "raster files")->required();
    info->add_flag("--json", infoOptions.json, "JSON: an object for a file, an array for several");

    Conversion decoding;
    std::string format;
    std::string pad = "auto";
    CLI::App *decode =
        addConversion(app, "decode", "raster files to PNG, PNM or PAM", decodeFooter, decoding);
    decode
        ->add_option("-f,--format", format,
                     "the output format (default: OUT's extension; PNG for - and -o)")
        ->type_name("F")
        ->check(CLI::IsMember({"png", "pnm", "pbm", "pgm", "ppm", "pam"}, CLI::ignore_case));
    decode->add_option("--pad", pad, "32-bit pictures: the pad byte first, last, or found (auto)")
        ->type_name("P")
        ->check(CLI::IsMember({"auto", "first", "last"}));

    Conversion encoding;
    // 0 means not given; the check below admits only the five listed depths, so it cannot come
    // from the user.
    int32_t depth = 0;
    bool runLength = false;
    CLI::App *encode = addConversion(app, "encode", "PNG, PNM or PAM files to raster files",
                                     encodeFooter, encoding);
    encode->add_option("-d,--depth", depth, "1, 4, 8, 24 or 32 (default: the picture's own)")
        ->check(CLI::IsMember({1, 4, 8, 24, 32}));
    encode->add_flag("--rle", runLength, "run-length encoded (type 2)");

    // The bare word help is no subcommand, so the parser would refuse it; it is caught here first.
    // Only the word alone counts: sunras help decode has argc 3 and goes to the parser.
    if (argc == 2 && std::string(argv[1]) == "help") {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }
    // CLI11 reports help and version requests as exceptions derived from ParseError, so their
    // handlers must stand before the general one, or --help would end as a usage error with status
    // 2. app.exit() prints the text and returns 0 for them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // A command counts as parsed once its name was read, even when its own options then fail,
        // so sunras decode --bad shows decode's usage. sunras --bad leaves the loop below no word
        // to name, and gets CLI11's message with all usages.
        std::string command;
        for (const CLI::App *sub : {info, decode, encode})
            if (sub->parsed()) command = sub->get_name();
        if (command.empty()) {
            // The first word that is no option and no command.
            for (int i = 1; i < argc; ++i)
                if (argv[i][0] != '-')
                    return usageError("", "unknown command '" + std::string(argv[i]) + "'");
        }
        return usageError(command, e.what());
    }

    if (info->parsed()) return sunras::runInfo(infoFiles, infoOptions);

    if (decode->parsed()) {
        sunras::DecodeOptions options;
        if (!format.empty()) options.format = sunras::formatNamed(format);
        // auto sets nothing and leaves options.pad at its default; the check on --pad has ruled
        // out any other word.
        if (pad == "first") options.pad = sunras::PadLane::First;
        if (pad == "last") options.pad = sunras::PadLane::Last;
        options.strict = decoding.strict;
        options.quiet = decoding.quiet;
        options.verbose = decoding.verbose;
        // Refused as a usage error before any input is opened: decode a.ras b.xyz stops here
        // without --format, while - passes because it has a default format. A wrong number of
        // files is left to runConversion(), and with -o the extension comes from the format.
        if (decoding.outputDir.empty() && decoding.files.size() == 2 && !options.format &&
            decoding.files[1] != "-" && !sunras::formatOfFileName(decoding.files[1]))
            return usageError(
                "decode", "cannot tell the output format from '" + decoding.files[1] +
                              "': name it .png, .pnm, .pbm, .pgm, .ppm or .pam, or give --format");
        std::string extension =
            sunras::extensionOf(options.format.value_or(sunras::ImageFormat::Png));
        return runConversion("decode", decoding, extension,
                             [&](const std::string &in, const std::string &out) {
                                 // options is shared by reference among the jobs of a batch, so it
                                 // is filled in completely beforehand and must not change while
                                 // they run.
                                 return sunras::runDecode(in, out, options);
                             });
    }

    // Neither info nor decode was parsed, and one command is required, so this is encode.
    sunras::EncodeOptions options;
    if (depth != 0) options.depth = depth;
    options.runLength = runLength;
    options.strict = encoding.strict;
    options.quiet = encoding.quiet;
    options.verbose = encoding.verbose;
    return runConversion("encode", encoding, ".ras",
                         [&](const std::string &in, const std::string &out) {
                             return sunras::runEncode(in, out, options);
                         });
}
