// The whole content of a file on disk, for tests that check what a host
// wrote or feed a file's bytes to one; empty when the file cannot be opened.
#ifndef SUNRAS_TESTS_SUPPORT_FILE_CONTENT_H
#define SUNRAS_TESTS_SUPPORT_FILE_CONTENT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testfiles {

inline std::string contentOf(const std::string &path) {
    std::string content;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return content;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, got);
    std::fclose(file);
    return content;
}

inline std::vector<uint8_t> bytesOf(const std::string &path) {
    const std::string content = contentOf(path);
    return {content.begin(), content.end()};
}

}  // namespace testfiles

#endif
