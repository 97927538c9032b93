// The page's files, embedded at build time from gui/page/.
#pragma once

#include <cstddef>

struct PageFile {
    const char* path;  // "/app.js"
    const char* type;  // its Content-Type
    const unsigned char* bytes;
    std::size_t size;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;
