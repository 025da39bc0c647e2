// Whole inputs, spooled inputs and outputs that replace their target when
// complete (file_io.h).
#include "file_io.h"

#include "pipeline/pipeline.h"
#include "messages.h"
#include "raster/format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sunras {
namespace {

std::string systemError(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

InputVerdict checkRasterInput(const uint8_t *bytes, size_t count) {
    if (!raster::startsWithRasterMagic(bytes, count)) {
        if (count == 0) return {false, "not a raster file (empty)", 0, ""};
        return {false, NoMagicText, 0, ""};
    }
    // A shorter header is the probe's to refuse.
    std::optional<RasterHeaderFields> header = parseRasterHeader(bytes, count);
    if (!header) return {};
    return {true, "", rasterInputLimit(*header), ""};
}

namespace {

// Copies the rest of source into spool, up to limit bytes in all (kept
// are there already); cut when bytes were left unread at the limit.
bool spoolRest(int source, PrivateFile &spool, uint64_t limit, bool &cut, std::string &error) {
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        uint64_t room = limit - std::min(spool.size(), limit);
        size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), room));
        if (want == 0) {
            // At the limit: cut when anything follows.
            ssize_t more = readUpTo(source, block.data(), 1);
            if (more < 0) {
                error = systemError("cannot read");
                return false;
            }
            cut = more > 0;
            return true;
        }
        ssize_t got = readUpTo(source, block.data(), want);
        if (got < 0) {
            error = systemError("cannot read");
            return false;
        }
        if (got == 0) return true;
        if (!spool.append(block.data(), static_cast<size_t>(got), error)) return false;
    }
}

}  // namespace

// --- NamedInput ---------------------------------------------------------------

NamedInput::NamedInput() = default;
NamedInput::~NamedInput() = default;

bool NamedInput::open(const std::string &fileName, std::string &error, InputCheck check) {
    int source = STDIN_FILENO;
    if (fileName != "-") {
        // Regular files are read by name; what does not exist or is a
        // folder is the reader's to report.
        struct stat status {};
        if (::stat(fileName.c_str(), &status) != 0 || S_ISREG(status.st_mode) ||
            S_ISDIR(status.st_mode)) {
            path_ = fileName;
            return true;
        }
        source = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (source < 0) {
            error = systemError("cannot open");
            return false;
        }
    }
    struct SourceCloser {
        int fd;
        ~SourceCloser() {
            if (fd != STDIN_FILENO) ::close(fd);
        }
    } closer{source};

    uint8_t first[InputPeekSize];
    ssize_t peeked = readUpTo(source, first, sizeof first);
    if (peeked < 0) {
        error = systemError("cannot read");
        return false;
    }
    InputVerdict verdict = check(first, static_cast<size_t>(peeked));
    if (!verdict.accepted) {
        error = verdict.reason;
        return false;
    }

    spool_ = std::make_unique<PrivateFile>();
    if (!spool_->create(error)) return false;
    path_ = spool_->path();
    if (!spool_->append(first, static_cast<size_t>(peeked), error)) return false;
    // A short first read was the whole input.
    if (static_cast<size_t>(peeked) == sizeof first &&
        !spoolRest(source, *spool_, verdict.byteLimit, cut_, error))
        return false;
    if (!spool_->flush(error)) return false;
    if (cut_ && !verdict.pastLimit.empty()) {
        error = verdict.pastLimit;
        return false;
    }
    return true;
}

int finishStandardOutput(int status) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return fail("standard output", errno != 0 ? std::strerror(errno) : "write failed");
    }
    return status;
}

}  // namespace sunras
