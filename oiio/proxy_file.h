// OpenImageIO's I/O proxies (memory buffers, a caller's own streams) as the
// files the filter reads and writes by name: a proxy's bytes go into a
// private memory file (memfd), which the pipeline adopts or the filter is
// handed as /proc/self/fd/N; a saved file goes back out the same way.
#ifndef SUNRAS_OIIO_PROXY_FILE_H
#define SUNRAS_OIIO_PROXY_FILE_H

#include <cstdint>
#include <string>

#include <OpenImageIO/filesystem.h>

#include "pipeline/pipeline.h"

namespace sunras::oiio {

// A private memory file; closed with its owner.
class MemoryFile {
public:
    MemoryFile() = default;
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile();

    // Makes the file, empty. False with the reason.
    bool create(std::string &error);
    int descriptor() const { return descriptor_; }
    // The name the filter opens it by.
    std::string path() const { return descriptorName(descriptor_); }
    // Gives the descriptor away (to a RasterInput, which closes it).
    int release();

private:
    int descriptor_ = -1;
};

// The proxy's bytes from its start into file, at most largest of them
// (what a raster header can need; the rest is never read). False with the
// reason.
bool copyFromProxy(OIIO::Filesystem::IOProxy &proxy, uint64_t largest, const MemoryFile &file,
                   std::string &error);

// The first count bytes of the proxy into bytes: how many there were.
size_t peekProxy(OIIO::Filesystem::IOProxy &proxy, uint8_t *bytes, size_t count);

// The whole of file written to the proxy at its position. False with the
// reason.
bool copyToProxy(const MemoryFile &file, OIIO::Filesystem::IOProxy &proxy, std::string &error);

}  // namespace sunras::oiio

#endif
