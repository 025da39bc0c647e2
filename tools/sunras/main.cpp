// sunras: reads and writes Sun raster files through the sunras filter, as
// a host imaging toolkit does.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "commands.h"
#include "file_io.h"

#ifndef SUNRAS_VERSION
#define SUNRAS_VERSION "unknown"
#endif

namespace {

const char *const usageText =
    "usage: sunras info FILE...\n"
    "       sunras decode [--format F] [--pad auto|first|last] [--strict] IN.ras OUT\n"
    "       sunras encode [--depth 1|4|8|24|32] [--rle] [--strict] [--quiet] IN OUT.ras\n"
    "       sunras --help | --version\n";

const char *const helpText =
    "\n"
    "info     one line for each raster file: size, depth, compression and the\n"
    "         bytes the picture takes in memory, or why it is not a raster file.\n"
    "decode   loads a raster file and writes it as PNG, PNM (PBM/PGM/PPM) or PAM,\n"
    "         by OUT's extension or --format png|pnm|pbm|pgm|ppm|pam. Palettes\n"
    "         give RGB, or gray when all their colors are gray; a black and\n"
    "         white 1-bit picture gives a 1-bit PNG, or PBM where asked.\n"
    "         32-bit pictures: the pad byte is found (first or last of the four)\n"
    "         unless --pad says which; a pad byte that varies is kept as alpha\n"
    "         in PNG and PAM.\n"
    "encode   reads PNG, PNM or PAM and saves a raster file, plain or with --rle\n"
    "         run-length encoded. The depth follows the picture unless --depth\n"
    "         says otherwise: black and white 1, gray 8, a palette 1, 4 or 8 by\n"
    "         its size, RGB 24, RGB with alpha 32 (alpha in the pad byte, which\n"
    "         comes first). Conversions never lose colors; one that would is\n"
    "         refused, naming the depth that holds the picture. Samples of\n"
    "         more than 8 bits are rounded to 8, with a warning when any\n"
    "         changes (--quiet: none); --strict refuses them instead.\n"
    "\n"
    "A FILE, IN or OUT of - is standard input or output (decode writes PNG\n"
    "there unless --format says otherwise). Outputs are written under a\n"
    "temporary name and renamed when complete. Exit status: 0 done, 1 a file\n"
    "failed, 2 wrong usage, 3 written from an incomplete file (its missing\n"
    "rows zero; --strict makes that an error and writes nothing).\n";

int usage(const std::string &problem) {
    std::fprintf(stderr, "sunras: %s\n%s", problem.c_str(), usageText);
    return 2;
}

// Whether args[i] is option name, given as "--name VALUE" or "--name=VALUE".
bool isOption(const std::string &arg, const std::string &name) {
    return arg == name || arg.rfind(name + "=", 0) == 0;
}

// The value of the option at args[i]; advances i past it. False when a
// "--name" comes last, without its value.
bool optionValue(const std::vector<std::string> &args, size_t &i, const std::string &name,
                 std::string &value) {
    const std::string &arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) return false;
        value = args[++i];
        return true;
    }
    value = arg.substr(name.size() + 1);
    return true;
}

}  // namespace

int runCommand(int argc, char **argv);

int main(int argc, char **argv) {
    // Whatever went to standard output must have arrived there. The
    // commands report their own allocation failures, naming the file; this
    // is the last resort for one that escapes them.
    try {
        return sunras::finishStandardOutput(runCommand(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "sunras: out of memory\n");
        return 1;
    }
}

int runCommand(int argc, char **argv) {
#if defined(__GLIBC__)
    // One command, then exit: large blocks come from the heap and stay there
    // when freed, so that the next picture-sized buffer reuses pages already
    // touched instead of mapping fresh ones, which the system must clear.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage("no command given");
    const std::string command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        std::printf("%s%s", usageText, helpText);
        return 0;
    }
    if (command == "--version") {
        std::printf("sunras %s\n", SUNRAS_VERSION);
        return 0;
    }

    std::vector<std::string> operands;
    sunras::DecodeOptions decode;
    sunras::EncodeOptions encode;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        std::string value;
        if (optionsEnded || arg == "-" || arg.rfind("--", 0) != 0) {
            operands.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if ((command == "decode" && (isOption(arg, "--format") || isOption(arg, "--pad"))) ||
                   (command == "encode" && isOption(arg, "--depth"))) {
            const std::string name = arg.substr(0, arg.find('='));
            if (!optionValue(args, i, name, value)) return usage(name + " needs a value");
            if (name == "--format") {
                decode.format = sunras::formatNamed(value);
                if (!decode.format) return usage("unknown format '" + value + "'");
            } else if (name == "--pad") {
                if (value == "first") decode.pad = sunras::PadLane::First;
                else if (value == "last") decode.pad = sunras::PadLane::Last;
                else if (value != "auto") return usage("--pad takes auto, first or last");
            } else {
                if (value != "1" && value != "4" && value != "8" && value != "24" && value != "32")
                    return usage("--depth takes 1, 4, 8, 24 or 32");
                encode.depth = std::stoi(value);
            }
        } else if (command == "decode" && arg == "--strict") {
            decode.strict = true;
        } else if (command == "encode" && arg == "--strict") {
            encode.strict = true;
        } else if (command == "encode" && arg == "--quiet") {
            encode.quiet = true;
        } else if (command == "encode" && arg == "--rle") {
            encode.runLength = true;
        } else {
            return usage("unknown option '" + arg + "' for " + command);
        }
    }

    if (command == "info") {
        if (operands.empty()) return usage("info needs at least one file");
        return sunras::runInfo(operands);
    }
    if (command == "decode" || command == "encode") {
        if (operands.size() != 2) return usage(command + " needs an input and an output");
        return command == "decode" ? sunras::runDecode(operands[0], operands[1], decode)
                                   : sunras::runEncode(operands[0], operands[1], encode);
    }
    return usage("unknown command '" + command + "'");
}
