/*
 * Computes CRC-32 and SHA-1 digests in pieces, so that data can be fed in chunks through the
 * update functions and read out once by the final functions. The CRC uses a 256-entry lookup table
 * built at compile time. The final CRC value is the running value XORed with all ones. A SHA-1
 * context carries a partial 64-byte block, its fill count and the total byte length between calls.
 * `sha1_final` pads the message through `sha1_update` itself.
 */
#include "cartrw/digest.h"

#include <cstring>

namespace {

struct Crc32Table {
    std::uint32_t entries[256];
};

// Each entry is the result of eight shift-and-XOR steps on one byte value with the reflected
// polynomial. For example, n = 0 stays 0.
constexpr Crc32Table make_crc32_table() {
    Crc32Table table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        table.entries[n] = c;
    }
    return table;
}

constexpr Crc32Table kCrc32 = make_crc32_table();

// Every call here passes 1, 5 or 30, which keeps both shifts under 32.
std::uint32_t rotate_left(std::uint32_t value, int bits) {
    return value << bits | value >> (32 - bits);
}

// Reads the 64-byte block as 16 big-endian words and expands them to 80. It then runs 80 rounds in
// four groups of 20, each group with its own mixing function and constant, and adds the result
// into the state.
void sha1_block(std::uint32_t (&state)[5], const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 |
               static_cast<std::uint32_t>(block[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
    }
    for (int i = 16; i < 80; ++i) {
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f = 0;
        std::uint32_t k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999U;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1U;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCU;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6U;
        }
        const std::uint32_t next = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

}  // namespace

void crc32_update(Crc32& crc, const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t c = crc.value;
    for (std::size_t i = 0; i < count; ++i) {
        // The low byte of the running value XORed with the input byte selects the table entry. The
        // remaining 24 bits shift down to meet it.
        c = kCrc32.entries[(c ^ bytes[i]) & 0xFFU] ^ (c >> 8);
    }
    crc.value = c;
}

std::uint32_t crc32_final(const Crc32& crc) {
    return crc.value ^ 0xFFFFFFFFU;
}

void sha1_update(Sha1& sha, const std::uint8_t* bytes, std::size_t count) {
    sha.length += count;
    // Tops up the buffered partial block first. If it is still short of 64 bytes, all the input
    // has been stored.
    if (sha.used > 0) {
        const std::size_t take = count < 64 - sha.used ? count : 64 - sha.used;
        std::memcpy(sha.block + sha.used, bytes, take);
        sha.used += take;
        bytes += take;
        count -= take;
        if (sha.used < 64)
            return;
        sha1_block(sha.state, sha.block);
        sha.used = 0;
    }
    // Whole blocks are hashed straight from the caller's bytes without being copied into the
    // buffer.
    for (; count >= 64; bytes += 64, count -= 64) {
        sha1_block(sha.state, bytes);
    }
    std::memcpy(sha.block, bytes, count);
    sha.used = count;
}

void sha1_final(Sha1& sha, char (&hex)[41]) {
    const std::uint64_t bits = sha.length * 8;
    std::uint8_t pad[72] = {0x80};
    // Pads to 56 bytes modulo 64, leaving 8 bytes for the length. With 10 bytes buffered, 46 pad
    // bytes plus 8 fill one block. With 60 bytes buffered, 60 plus 8 bytes end a second block at
    // 128.
    const std::size_t pad_length = (sha.used < 56 ? 56 : 120) - sha.used;
    for (int i = 0; i < 8; ++i) {
        pad[pad_length + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    // The bit length was captured before this call, so the length growth here does not affect it.
    sha1_update(sha, pad, pad_length + 8);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // Writes each state word out big-endian, four bytes per word.
        const std::uint8_t byte = static_cast<std::uint8_t>(sha.state[i / 4] >> (24 - 8 * (i % 4)));
        hex[2 * i] = kDigits[byte >> 4];
        hex[2 * i + 1] = kDigits[byte & 15];
    }
    hex[40] = '\0';
}
