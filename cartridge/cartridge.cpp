// The family table, the rules families share, sizes and the names of dumps.
#include "cartridge/cartridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cartridge/fields.h"
#include "cartridge/text.h"

// Order matters here: cart_family_of_extension returns the first family with a matching extension,
// and cart_extension_list lists the extensions in this same order.
const CartFamily* const kCartFamilies[] = {&kCartGb, &kCartSfc, &kCartN64, &kCartPce, &kCartNes};
const std::size_t kCartFamilyCount = sizeof kCartFamilies / sizeof kCartFamilies[0];

namespace {

// These are the limits text_file_name applies to a stem made from a cartridge title and to one
// made from a DAT ROM name.
constexpr std::size_t kMaxNameTitle = 64;
constexpr std::size_t kMaxDatName = 160;
// Bytes of a name: under the 255 that Linux file systems take, with room
// for the ".partNN" a dump is written under first.
constexpr std::size_t kMaxNameBytes = 240;

// Lowers only ASCII A-Z. Every other byte, including UTF-8 bytes, is left unchanged.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lengths are compared first, so "GB" never matches ".gbc".
bool same_ignoring_case(const std::string& a, const char* b) {
    const std::size_t length = std::strlen(b);
    if (a.size() != length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// For example, "Game.GBC" ends with ".gbc". A text shorter than the suffix never matches.
bool ends_with_ignoring_case(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && same_ignoring_case(text.substr(text.size() - length), suffix);
}

// Every byte equals the first.
bool uniform(const std::uint8_t* bytes, std::uint64_t count) {
    // A count of 0 or 1 returns true, and with 0 no byte is read.
    for (std::uint64_t i = 1; i < count; ++i) {
        if (bytes[i] != bytes[0])
            return false;
    }
    return true;
}

}  // namespace

// ----- the table

const CartFamily* cart_family_of_extension(const std::string& path) {
    for (const CartFamily* family : kCartFamilies) {
        // Unused slots of the six-entry extension array are null and are skipped.
        for (const char* extension : family->extensions) {
            if (extension != nullptr && ends_with_ignoring_case(path, extension))
                return family;
        }
    }
    return nullptr;
}

std::string cart_extension_list() {
    std::string list;
    for (const CartFamily* family : kCartFamilies) {
        for (const char* extension : family->extensions) {
            if (extension == nullptr)
                continue;
            if (!list.empty())
                list += ' ';
            list += extension;
        }
    }
    return list;
}

CartHeader cart_identify(const CartFamily& family, const std::uint8_t* const spans[]) {
    return family.identify(family, spans);
}

// Each span is copied into a zero-filled buffer of its full size. For example, an SFC span at
// 0x7FC0 of 0x40 bytes in a file of 0x7FD0 bytes gets 0x10 bytes copied and 0x30 zeros.
CartHeader cart_identify_file(const CartFamily& family, const std::uint8_t* rom,
                              std::uint64_t count) {
    // A span past the end of the file reads as zeros.
    std::vector<std::uint8_t> copies[kCartMaxSpans];
    const std::uint8_t* spans[kCartMaxSpans] = {};
    for (std::size_t i = 0; i < kCartMaxSpans; ++i) {
        const CartSpan& span = family.spans[i];
        copies[i].assign(span.size, 0);
        if (span.size != 0 && span.at < count)
            std::memcpy(
                copies[i].data(), rom + span.at,
                static_cast<std::size_t>(std::min<std::uint64_t>(span.size, count - span.at)));
        spans[i] = copies[i].data();
    }
    CartHeader header = cart_identify(family, spans);
    // identify_whole sees the whole file, not just the spans, and may replace the header the spans
    // gave.
    if (family.identify_whole != nullptr)
        header = family.identify_whole(header, rom, count);
    // Zero padding can make a short file look valid, so a file shorter than header_end is marked
    // unreadable here. This happens only if it was still readable, so an earlier reason is kept.
    if (header.readable && count < family.header_end) {
        header.readable = false;
        header.unreadable =
            "it ends before the header does (" + cart_hex(family.header_end, 2) + ")";
    }
    return header;
}

CartLayout cart_settle(const CartHeader& header, std::uint8_t* rom, std::uint64_t count,
                       bool from_file) {
    return header.family->settle(header, rom, count, from_file);
}

std::vector<CartCheck> cart_checks(const CartHeader& header, const std::uint8_t* rom,
                                   std::uint64_t size) {
    return header.family->checks(header, rom, size);
}

bool cart_has_copier_header(const CartFamily& family, std::uint64_t size) {
    // For example, a file of 1 MiB + 512 bytes gives 1049088 % 1024 = 512, so it has a copier
    // header. A family without the copier_header flag never has one.
    return family.copier_header && size % 1024 == kCopierHeaderSize;
}

// ----- shared helpers

std::string cart_hex(std::uint32_t value, int digits) {
    char text[16];
    // The digit count is a minimum width: cart_hex(0x7, 2) gives "0x07" and cart_hex(0x150, 2)
    // gives "0x150".
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

std::uint32_t cart_byte_sum(const std::uint8_t* bytes, std::uint64_t count) {
    // Four 16-bit lanes a word, each taking an even and an odd byte of each
    // word: 128 words add at most 128 * 2 * 255 = 65,280 to a lane.
    constexpr std::uint64_t kLanes = 0x00FF00FF00FF00FFULL;
    constexpr std::uint64_t kWordsPerFlush = 128;
    std::uint32_t sum = 0;
    std::uint64_t at = 0;
    // Lanes are added into `sum` after every 128 words, before any lane can overflow 16 bits. The
    // last 0-7 bytes are added one at a time below. The result is the byte sum modulo 2^32.
    while (count - at >= 8) {
        std::uint64_t lanes = 0;
        for (std::uint64_t n = 0; n < kWordsPerFlush && count - at >= 8; ++n, at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            // The mask keeps every other byte in the low half of each lane, and the shift brings
            // the remaining bytes down. The order of bytes within the word does not change the
            // total.
            lanes += (word & kLanes) + (word >> 8 & kLanes);
        }
        for (int lane = 0; lane < 4; ++lane) sum += (lanes >> (16 * lane)) & 0xFFFF;
    }
    for (; at < count; ++at) sum += bytes[at];
    return sum;
}

bool cart_power_of_two(std::uint64_t value) {
    // Zero is excluded. For example, 0x60 & 0x5F = 0x40, so 0x60 is not a power of two.
    return value != 0 && (value & (value - 1)) == 0;
}

bool cart_repeats(const std::uint8_t* bytes, std::uint64_t from, std::uint64_t end,
                  std::uint64_t period) {
    // Each period-sized piece from `from` is compared with the period just before `from`, and a
    // short last piece is compared over its own length. The caller must pass `from` >= period.
    for (std::uint64_t at = from; at < end; at += period) {
        const std::uint64_t n = end - at < period ? end - at : period;
        if (std::memcmp(bytes + at, bytes + from - period, n) != 0)
            return false;
    }
    return true;
}

bool cart_uniform(const std::uint8_t* bytes, std::uint64_t count) {
    return uniform(bytes, count);
}

std::string cart_file_rule(std::uint64_t count, const CartLayout& layout) {
    // Appended piece by piece: g++ 12 sees a false overlap in "a" + b + c.
    std::string rule = "file";
    // The result is just "file" when the layout keeps the whole file. Otherwise the file size and
    // the layout's rule are appended.
    if (layout.size != count) {
        rule += ": ";
        rule += cart_size_text(count);
        rule += ", ";
        rule += layout.rule;
    }
    return rule;
}

std::string cart_size_text(std::uint64_t bytes) {
    char text[32];
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    // Sizes of at least 1 MiB that are whole quarters of a MiB use MiB. For example, 1310720 bytes
    // is 5 quarters, 5 % 4 = 1, giving "1.25 MiB", and 10 quarters gives "2.5 MiB". Other
    // multiples of 1 KiB use KiB ("384 KiB"), and anything else uses bytes.
    if (bytes >= kMiB && bytes % (kMiB / 4) == 0) {
        // 1 MiB, 1.25 MiB, 1.5 MiB, 2.5 MiB: as many decimals as it needs.
        const std::uint64_t quarters = bytes / (kMiB / 4);
        if (quarters % 4 == 0) {
            std::snprintf(text, sizeof text, "%llu MiB",
                          static_cast<unsigned long long>(quarters / 4));
        } else if (quarters % 2 == 0) {
            std::snprintf(text, sizeof text, "%llu.5 MiB",
                          static_cast<unsigned long long>(quarters / 4));
        } else {
            std::snprintf(text, sizeof text, "%llu.%s MiB",
                          static_cast<unsigned long long>(quarters / 4),
                          quarters % 4 == 1 ? "25" : "75");
        }
    } else if (bytes >= kKiB && bytes % kKiB == 0) {
        std::snprintf(text, sizeof text, "%llu KiB", static_cast<unsigned long long>(bytes / kKiB));
    } else {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::uint64_t cart_trim_doubled_tail(const std::uint8_t* rom, std::uint64_t size) {
    // Only power-of-two sizes of at least 8 bytes are tried. Anything else is returned unchanged.
    if (size < 8 || !cart_power_of_two(size))
        return size;
    const std::uint64_t low = size / 2;
    // The smaller tail is tried first. For a 4 MiB read, low is 2 MiB; a 512 KiB tail that repeats
    // through the upper half gives 2.5 MiB, and failing that, a 1 MiB tail gives 3 MiB.
    for (const std::uint64_t tail : {low / 4, low / 2}) {
        // A tail of one byte value throughout is padding, not a doubled chip, so it is skipped.
        if (uniform(rom + low, tail))
            continue;
        // Starting at low + tail, each tail-sized piece must equal the tail at low.
        if (cart_repeats(rom, low + tail, size, tail))
            return low + tail;
    }
    return size;
}

// ----- names

bool cart_title_names(const std::string& title) {
    // This uses the same call and limits as cart_file_name, so the two always agree on whether a
    // title names the file.
    return !text_file_name(title, kMaxNameTitle, kMaxNameBytes).empty();
}

std::string cart_file_name(const std::string& title, const char* extension, const char* family,
                           std::uint32_t crc32) {
    const std::string stem = text_file_name(title, kMaxNameTitle, kMaxNameBytes);
    // For example, family "GB", CRC32 0x1A2B3C4D and extension ".gb" give "GB-1A2B3C4D.gb".
    if (stem.empty()) {
        char fallback[48];
        std::snprintf(fallback, sizeof fallback, "%s-%08X", family, static_cast<unsigned>(crc32));
        return fallback + std::string(extension);
    }
    return stem + extension;
}

std::string cart_dat_file_name(const std::string& rom_name) {
    // The ROM name passed in already carries its extension, so none is added here.
    return text_file_name(rom_name, kMaxDatName, kMaxNameBytes);
}
