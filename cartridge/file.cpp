// Dumps on disk: their byte orders, copier headers, headers and sizes.
#include <algorithm>
#include <cstring>
#include <utility>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"

namespace {

// The big-endian first word 0x80371240 as it reads with each byte pair swapped (37 80 40 12) and
// with each 32-bit word reversed (40 12 37 80).
constexpr std::uint32_t kN64Swapped16 = 0x37804012;
constexpr std::uint32_t kN64Little32 = 0x40123780;
constexpr std::uint64_t kKiB = 1024;

bool power_of_two(std::uint64_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

// Matches the whole first word against the two rearranged forms only; any other word, and any file
// under 4 bytes, counts as big-endian.
N64ByteOrder n64_byte_order(const std::uint8_t* bytes, std::size_t count) {
    if (count < 4)
        return N64ByteOrder::kBigEndian;
    const std::uint32_t first = cart_be32(bytes);
    if (first == kN64Swapped16)
        return N64ByteOrder::kSwapped16;
    if (first == kN64Little32)
        return N64ByteOrder::kLittle32;
    return N64ByteOrder::kBigEndian;
}

// Works in place; a trailing odd byte or partial word stays as it is, and kBigEndian leaves every
// byte unchanged.
void n64_to_big_endian(std::uint8_t* bytes, std::size_t count, N64ByteOrder order) {
    if (order == N64ByteOrder::kSwapped16) {
        for (std::size_t i = 0; i + 2 <= count; i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (order == N64ByteOrder::kLittle32) {
        for (std::size_t i = 0; i + 4 <= count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    }
}

bool cart_has_copier_header(CartKind kind, std::uint64_t size) {
    // A copier header shows as a size of whole KiB plus kCopierHeaderSize bytes; only SFC and PCE
    // dumps are tested for one.
    return (kind == CartKind::kSfc || kind == CartKind::kPce) && size % kKiB == kCopierHeaderSize;
}

CartHeader cart_identify_file(CartKind kind, const std::uint8_t* rom, std::uint64_t count) {
    CartHeader header;
    header.kind = kind;
    switch (kind) {
        case CartKind::kGb:
            // At most kGbHeaderEnd bytes are passed; gb_identify reports a shorter file as
            // unreadable.
            return gb_identify(
                rom, static_cast<std::size_t>(std::min<std::uint64_t>(count, kGbHeaderEnd)));
        case CartKind::kSfc: {
            // A candidate past the end of the file reads as zeros (it scores nothing).
            std::uint8_t copies[kSfcCandidateCount][kSfcHeaderSize] = {};
            const std::uint8_t* candidates[kSfcCandidateCount];
            // Each candidate gets a zeroed copy filled with whatever part of its header the file
            // holds, so sfc_identify always reads full kSfcHeaderSize buffers, even from a short
            // file.
            for (std::uint32_t i = 0; i < kSfcCandidateCount; ++i) {
                const std::uint64_t at = kSfcCandidates[i];
                if (at < count)
                    std::memcpy(copies[i], rom + at,
                                static_cast<std::size_t>(
                                    std::min<std::uint64_t>(kSfcHeaderSize, count - at)));
                candidates[i] = copies[i];
            }
            return sfc_identify(candidates);
        }
        case CartKind::kN64: {
            header = n64_identify(
                rom, static_cast<std::size_t>(std::min<std::uint64_t>(count, kN64HeaderSize)));
            // In a file the header is at the start, not at the bus address.
            constexpr char kBus[] = "N64 at 0x10000000";
            // Only the bus-address prefix is replaced and the rest of the value is kept; a first
            // field that does not start with it stays unchanged.
            if (!header.fields.empty() &&
                header.fields[0].value.compare(0, sizeof kBus - 1, kBus) == 0)
                header.fields[0].value.replace(0, sizeof kBus - 1, "N64 at 0");
            return header;
        }
        case CartKind::kPce:
            header.extension = ".pce";
            header.fields.push_back({"Header", "none (PCE cards carry no header)"});
            return header;
        case CartKind::kNes:  // the device's header report describes these
            header.extension = ".prg";
            return header;
    }
    return header;
}

std::uint64_t cart_file_size(const CartHeader& header, const std::uint8_t* rom, std::uint64_t count,
                             std::string* rule) {
    // Only two cases are sized by content: an SFC or PCE file whose length is a power of two, and
    // an NES file exactly kNesWindow long. Every other file keeps its own length and the rule
    // "file".
    const bool sized =
        ((header.kind == CartKind::kSfc || header.kind == CartKind::kPce) && power_of_two(count)) ||
        (header.kind == CartKind::kNes && count == kNesWindow);
    *rule = "file";
    if (!sized)
        return count;
    std::string read_rule;
    // SFC trims a doubled tail with its own fixed rule text; the other kinds ask cart_dump_size,
    // which fills read_rule itself.
    const std::uint64_t size = header.kind == CartKind::kSfc
                                   ? cart_trim_doubled_tail(rom, count)
                                   : cart_dump_size(header, rom, count, &read_rule);
    if (header.kind == CartKind::kSfc)
        read_rule = "mirrored tail";
    // The rule gains detail only when bytes were cut, giving for example "file: 2 MiB, mirrored
    // tail".
    if (size != count) {
        // Appended piece by piece: g++ 12 sees a false overlap in "a" + b + c.
        *rule = "file: ";
        *rule += cart_size_text(count);
        *rule += ", ";
        *rule += read_rule;
    }
    return size;
}
