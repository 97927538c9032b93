/*
 * Computes the CRC-32, MD5, SHA-1 and SHA-256 of a byte stream in one pass. digest_begin resets a
 * Digesting, digest_update feeds each piece to all four, and digest_end finishes the three hashes
 * into a Digests. The libtomcrypt states live in aligned raw byte buffers inside Digesting, so
 * callers need only this module's header. Calls go begin, any number of updates, then end;
 * digest_of runs that sequence over one buffer.
 */
#include "cartridge/digest.h"

#include <tomcrypt.h>
#include <zlib.h>

#include <algorithm>

namespace {

// If libtomcrypt's hash_state outgrows kDigestStateSize or needs more than Digesting's 16-byte
// alignment, the build stops here instead of state_of handing libtomcrypt a buffer that is too
// small.
static_assert(sizeof(hash_state) <= kDigestStateSize, "libtomcrypt's hash state outgrew ours");
static_assert(alignof(hash_state) <= 16, "libtomcrypt's hash state needs a stricter alignment");

// Views one of Digesting's byte buffers as libtomcrypt's state; this holds only because of the two
// asserts above.
hash_state* state_of(unsigned char* storage) {
    return reinterpret_cast<hash_state*>(storage);
}

// zlib takes a count of at most UINT_MAX bytes at a time.
std::uint32_t crc32_more(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    uLong value = crc;
    while (count > 0) {
        // A piece of 2^30 bytes always fits zlib's uInt; a 3 GiB buffer, for one, goes in as three
        // calls.
        const std::size_t piece = std::min<std::size_t>(count, 1U << 30);
        value = ::crc32(value, bytes, static_cast<uInt>(piece));
        bytes += piece;
        count -= piece;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

void digest_begin(Digesting& state) {
    state.crc32 = 0;
    state.length = 0;
    md5_init(state_of(state.md5));
    sha1_init(state_of(state.sha1));
    sha256_init(state_of(state.sha256));
}

void digest_update(Digesting& state, const std::uint8_t* bytes, std::size_t count) {
    state.crc32 = crc32_more(state.crc32, bytes, count);
    state.length += count;
    // libtomcrypt counts a message's length in bits in 64 bits: a ROM is far
    // below that, and no piece it is given is larger than an unsigned long.
    while (count > 0) {
        // Uses the same 2^30-byte pieces as the CRC loop, so each piece also fits an unsigned
        // long.
        const std::size_t piece = std::min<std::size_t>(count, 1U << 30);
        const unsigned long length = static_cast<unsigned long>(piece);
        md5_process(state_of(state.md5), bytes, length);
        sha1_process(state_of(state.sha1), bytes, length);
        sha256_process(state_of(state.sha256), bytes, length);
        bytes += piece;
        count -= piece;
    }
}

// The three hashes are finished in place, so digest_begin must run again before the state is fed
// more bytes.
Digests digest_end(Digesting& state) {
    Digests digests;
    digests.crc32 = state.crc32;
    md5_done(state_of(state.md5), digests.md5.data());
    sha1_done(state_of(state.sha1), digests.sha1.data());
    sha256_done(state_of(state.sha256), digests.sha256.data());
    return digests;
}

Digests digest_of(const std::uint8_t* bytes, std::size_t count) {
    // A Digesting holds over 1.5 KiB of hash buffers, all on the stack here.
    Digesting state;
    digest_begin(state);
    digest_update(state, bytes, count);
    return digest_end(state);
}

std::uint32_t crc32_of(const std::uint8_t* bytes, std::size_t count) {
    return crc32_more(0, bytes, count);
}

std::string digest_hex(const std::uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    // The text is sized up front at two digits per byte; a count of 0 gives an empty string.
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // High nibble first: the byte 0x3A becomes "3a".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return text;
}
