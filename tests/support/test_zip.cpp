/*
 * Builds a zip archive in memory from a list of entries, for tests that feed it to the archive
 * reader. Each entry's local header and data go straight into the output, while its central
 * directory record is gathered in a second buffer. Once every entry is written, that buffer and
 * the end record are appended. All fields are little-endian through put16 and put32. An entry's
 * flags can make the archive lie: a CRC off by one bit, an uncompressed size of the caller's
 * choosing, or the encryption bit set over plain bytes.
 */
#include "tests/support/test_zip.h"

#include <zlib.h>

namespace {

// Only the low 16 bits are written, low byte first: the uint8_t casts drop the rest, so 0x12345
// becomes 0x45, 0x23.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Raw deflate (no zlib wrapper), as zip stores it.
std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& bytes) {
    z_stream stream{};
    // Window bits of -15 give raw deflate with no zlib header or trailer, at level 9.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the worst case for this input, so the single Z_FINISH call below has room
    // for everything; 16 bytes are added on top.
    std::vector<std::uint8_t> out(deflateBound(&stream, bytes.size()) + 16);
    stream.next_in = const_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    // total_out is the length deflate actually wrote; the rest of the buffer is dropped.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::vector<std::uint8_t> test_zip(const std::vector<TestZipEntry>& entries) {
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> central;
    for (const TestZipEntry& entry : entries) {
        const std::vector<std::uint8_t> data = entry.deflate ? deflated(entry.bytes) : entry.bytes;
        // The CRC covers the uncompressed bytes, as zip wants, never the deflated data.
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, entry.bytes.data(), static_cast<uInt>(entry.bytes.size())));
        // Flipping the lowest bit leaves a stored CRC one bit away from the true one.
        if (entry.wrong_crc)
            crc ^= 1;
        // Only the uncompressed-size field can lie; the compressed size written is always
        // data.size().
        const std::uint32_t size = entry.claimed_size >= 0
                                       ? static_cast<std::uint32_t>(entry.claimed_size)
                                       : static_cast<std::uint32_t>(entry.bytes.size());
        // The start of this entry's local header, which its central record points back to.
        const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t flags = entry.encrypted ? 1 : 0;
        const std::uint32_t method = entry.deflate ? 8 : 0;
        // The local header, then the data.
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, flags);
        put16(out, method);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        out.insert(out.end(), data.begin(), data.end());
        // Its central directory record.
        put32(central, 0x02014B50);
        put16(central, 20);
        put16(central, 20);
        put16(central, flags);
        put16(central, method);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, size);
        put16(central, static_cast<std::uint32_t>(entry.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central.insert(central.end(), entry.name.begin(), entry.name.end());
    }
    // The central directory starts right after the last entry's data; the end record gives this
    // offset, its size and the entry count.
    const std::uint32_t central_at = static_cast<std::uint32_t>(out.size());
    out.insert(out.end(), central.begin(), central.end());
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_at);
    put16(out, 0);
    return out;
}
