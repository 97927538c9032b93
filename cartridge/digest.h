// The check values catalogues list a ROM by: CRC-32 (as zip and PNG use it),
// MD5, SHA-1 and SHA-256, computed piece by piece as the bytes arrive. The
// CRC-32 is zlib's and the three digests libtomcrypt's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct Digests {
    std::uint32_t crc32 = 0;
    std::array<std::uint8_t, 16> md5{};
    std::array<std::uint8_t, 20> sha1{};
    std::array<std::uint8_t, 32> sha256{};
};

// The running state of the four; digest_begin starts it.
constexpr std::size_t kDigestStateSize = 512;
struct Digesting {
    std::uint32_t crc32 = 0;
    std::uint64_t length = 0;
    alignas(16) unsigned char md5[kDigestStateSize];
    alignas(16) unsigned char sha1[kDigestStateSize];
    alignas(16) unsigned char sha256[kDigestStateSize];
};

void digest_begin(Digesting& state);
void digest_update(Digesting& state, const std::uint8_t* bytes, std::size_t count);
Digests digest_end(Digesting& state);

// All four of `count` bytes at once.
Digests digest_of(const std::uint8_t* bytes, std::size_t count);
// The CRC-32 alone.
std::uint32_t crc32_of(const std::uint8_t* bytes, std::size_t count);

// Bytes as lowercase hex digits ("d41d8cd9..."), as sha1sum prints them.
std::string digest_hex(const std::uint8_t* bytes, std::size_t count);
template <std::size_t N>
std::string digest_hex(const std::array<std::uint8_t, N>& bytes) {
    return digest_hex(bytes.data(), N);
}
