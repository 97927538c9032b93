#include "cartridge/digest.h"

#include <cstring>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define CARTRW_SHA_EXTENSIONS 1
#endif

namespace {

// CRC-32 eight bytes at a time ("slicing by 8"): table k gives the CRC of a
// byte followed by k zero bytes.
struct Crc32Tables {
    std::uint32_t entries[8][256];
};

constexpr Crc32Tables make_crc32_tables() {
    Crc32Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        }
        tables.entries[0][n] = c;
    }
    for (std::uint32_t n = 0; n < 256; ++n) {
        for (int k = 1; k < 8; ++k) {
            const std::uint32_t previous = tables.entries[k - 1][n];
            tables.entries[k][n] = tables.entries[0][previous & 0xFFU] ^ (previous >> 8);
        }
    }
    return tables;
}

constexpr Crc32Tables kCrc32 = make_crc32_tables();

std::uint32_t load_le32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

std::uint32_t load_be32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
           static_cast<std::uint32_t>(at[2]) << 8 | static_cast<std::uint32_t>(at[3]);
}

constexpr std::uint32_t rotate_left(std::uint32_t value, int bits) {
    return value << bits | value >> (32 - bits);
}

// One 64-byte block. The message schedule is kept as a ring of 16 words.
void sha1_block(std::uint32_t (&state)[5], const std::uint8_t* block) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) {
        w[i] = load_be32(block + 4 * i);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    auto schedule = [&w](int i) {
        const std::uint32_t next =
            rotate_left(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = next;
        return next;
    };
    auto round = [&](std::uint32_t f, std::uint32_t k, std::uint32_t word) {
        const std::uint32_t next = rotate_left(a, 5) + f + e + k + word;
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    };
    for (int i = 0; i < 16; ++i) {
        round(d ^ (b & (c ^ d)), 0x5A827999U, w[i]);
    }
    for (int i = 16; i < 20; ++i) {
        round(d ^ (b & (c ^ d)), 0x5A827999U, schedule(i));
    }
    for (int i = 20; i < 40; ++i) {
        round(b ^ c ^ d, 0x6ED9EBA1U, schedule(i));
    }
    for (int i = 40; i < 60; ++i) {
        round((b & c) | (d & (b | c)), 0x8F1BBCDCU, schedule(i));
    }
    for (int i = 60; i < 80; ++i) {
        round(b ^ c ^ d, 0xCA62C1D6U, schedule(i));
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#ifdef CARTRW_SHA_EXTENSIONS
// The same blocks with the processor's SHA instructions, where it has them:
// twenty groups of four rounds over a ring of four message registers.
struct ShaRegisters {
    __m128i abcd;
    __m128i e[2];
    __m128i m[4];
};

template <int G>
__attribute__((target("sha,ssse3,sse4.1"))) inline void sha1_group(ShaRegisters& r,
                                                                   const std::uint8_t* block) {
    constexpr int kCurrent = G % 4;
    const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
    if constexpr (G < 4) {
        r.m[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)),
                                  kByteSwap);
    }
    if constexpr (G == 0) {
        r.e[0] = _mm_add_epi32(r.e[0], r.m[0]);
    } else {
        r.e[G % 2] = _mm_sha1nexte_epu32(r.e[G % 2], r.m[kCurrent]);
    }
    r.e[(G + 1) % 2] = r.abcd;
    if constexpr (G >= 3) {
        r.m[(G + 1) % 4] = _mm_sha1msg2_epu32(r.m[(G + 1) % 4], r.m[kCurrent]);
    }
    r.abcd = _mm_sha1rnds4_epu32(r.abcd, r.e[G % 2], G / 5);
    if constexpr (G >= 1) {
        r.m[(G + 3) % 4] = _mm_sha1msg1_epu32(r.m[(G + 3) % 4], r.m[kCurrent]);
    }
    if constexpr (G >= 2) {
        r.m[(G + 2) % 4] = _mm_xor_si128(r.m[(G + 2) % 4], r.m[kCurrent]);
    }
}

template <int... G>
__attribute__((target("sha,ssse3,sse4.1"))) inline void sha1_groups(
    ShaRegisters& r, const std::uint8_t* block, std::integer_sequence<int, G...>) {
    (sha1_group<G>(r, block), ...);
}

__attribute__((target("sha,ssse3,sse4.1"))) void sha1_blocks_extensions(std::uint32_t (&state)[5],
                                                                        const std::uint8_t* blocks,
                                                                        std::size_t count) {
    ShaRegisters r;
    r.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    r.e[0] = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; count > 0; --count, blocks += 64) {
        const __m128i abcd_before = r.abcd;
        const __m128i e_before = r.e[0];
        sha1_groups(r, blocks, std::make_integer_sequence<int, 20>());
        r.e[0] = _mm_sha1nexte_epu32(r.e[0], e_before);
        r.abcd = _mm_add_epi32(r.abcd, abcd_before);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(r.abcd, 0x1B));
    state[4] = static_cast<std::uint32_t>(_mm_extract_epi32(r.e[0], 3));
}

bool has_sha_extensions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_SSSE3) == 0 || (c & bit_SSE4_1) == 0)
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1U << 29)) != 0;
}
#endif

bool g_portable_only = false;

void sha1_blocks(std::uint32_t (&state)[5], const std::uint8_t* blocks, std::size_t count) {
#ifdef CARTRW_SHA_EXTENSIONS
    static const bool kExtensions = has_sha_extensions();
    if (kExtensions && !g_portable_only) {
        sha1_blocks_extensions(state, blocks, count);
        return;
    }
#endif
    for (; count > 0; --count, blocks += 64) {
        sha1_block(state, blocks);
    }
}

}  // namespace

bool sha1_use_extensions(bool allowed) {
    g_portable_only = !allowed;
#ifdef CARTRW_SHA_EXTENSIONS
    return allowed && has_sha_extensions();
#else
    return false;
#endif
}

void crc32_update(Crc32& crc, const std::uint8_t* bytes, std::size_t count) {
    const auto& t = kCrc32.entries;
    std::uint32_t c = crc.value;
    for (; count >= 8; bytes += 8, count -= 8) {
        const std::uint32_t low = load_le32(bytes) ^ c;
        const std::uint32_t high = load_le32(bytes + 4);
        c = t[7][low & 0xFFU] ^ t[6][(low >> 8) & 0xFFU] ^ t[5][(low >> 16) & 0xFFU] ^
            t[4][low >> 24] ^ t[3][high & 0xFFU] ^ t[2][(high >> 8) & 0xFFU] ^
            t[1][(high >> 16) & 0xFFU] ^ t[0][high >> 24];
    }
    for (; count > 0; ++bytes, --count) {
        c = t[0][(c ^ *bytes) & 0xFFU] ^ (c >> 8);
    }
    crc.value = c;
}

std::uint32_t crc32_final(const Crc32& crc) {
    return crc.value ^ 0xFFFFFFFFU;
}

void sha1_update(Sha1& sha, const std::uint8_t* bytes, std::size_t count) {
    sha.length += count;
    if (sha.used > 0) {
        const std::size_t take = count < 64 - sha.used ? count : 64 - sha.used;
        std::memcpy(sha.block + sha.used, bytes, take);
        sha.used += take;
        bytes += take;
        count -= take;
        if (sha.used < 64)
            return;
        sha1_blocks(sha.state, sha.block, 1);
        sha.used = 0;
    }
    const std::size_t whole = count / 64;
    sha1_blocks(sha.state, bytes, whole);
    bytes += whole * 64;
    count -= whole * 64;
    std::memcpy(sha.block, bytes, count);
    sha.used = count;
}

void sha1_final(Sha1& sha, char (&hex)[41]) {
    const std::uint64_t bits = sha.length * 8;
    std::uint8_t pad[72] = {0x80};
    const std::size_t pad_length = (sha.used < 56 ? 56 : 120) - sha.used;
    for (int i = 0; i < 8; ++i) {
        pad[pad_length + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
    sha1_update(sha, pad, pad_length + 8);
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        const std::uint8_t byte = static_cast<std::uint8_t>(sha.state[i / 4] >> (24 - 8 * (i % 4)));
        hex[2 * i] = kDigits[byte >> 4];
        hex[2 * i + 1] = kDigits[byte & 15];
    }
    hex[40] = '\0';
}
