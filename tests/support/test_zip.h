// Zip archives made byte by byte for the tests, hostile ones included: a
// claimed size that lies, an encrypted flag, a wrong CRC32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestZipEntry {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool deflate = false;
    bool encrypted = false;  // the flag only: the bytes are as given
    bool wrong_crc = false;
    std::int64_t claimed_size = -1;  // the uncompressed size written; -1: the true one
};

std::vector<std::uint8_t> test_zip(const std::vector<TestZipEntry>& entries);
