// Check values of what was read: CRC-32 (as zip and PNG use it) and SHA-1
// (as sha1sum prints it), computed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>

struct Crc32 {
    std::uint32_t value = 0xFFFFFFFFU;
};

void crc32_update(Crc32& crc, const std::uint8_t* bytes, std::size_t count);
std::uint32_t crc32_final(const Crc32& crc);

struct Sha1 {
    std::uint32_t state[5] = {0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
    std::uint64_t length = 0;  // bytes taken
    std::uint8_t block[64] = {};
    std::size_t used = 0;  // bytes waiting in `block`
};

void sha1_update(Sha1& sha, const std::uint8_t* bytes, std::size_t count);
// The digest as 40 lowercase hex digits and a terminating zero.
void sha1_final(Sha1& sha, char (&hex)[41]);

// SHA-1 uses the processor's SHA instructions where it has them (x86). For
// tests: false keeps to the portable code. Returns whether they are used.
bool sha1_use_extensions(bool allowed);
