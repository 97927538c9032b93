// N64: the big-endian header, the boot chip its boot code names, the open-bus
// answer past the ROM's end, the CRC pair the boot code checks, and files in
// other byte orders.
#include <utility>

#include "cartridge/cartridge.h"
#include "cartridge/digest.h"
#include "cartridge/fields.h"
#include "cartridge/text.h"

namespace {

// Offsets in the big-endian header: the stored CRC pair, a 20-byte title, the 4-byte game code at
// 0x3B-0x3E and the version byte right after it.
constexpr std::uint32_t kCrc1 = 0x10;
constexpr std::uint32_t kCrc2 = 0x14;
constexpr std::uint32_t kTitle = 0x20;
constexpr std::uint32_t kTitleSize = 20;
constexpr std::uint32_t kGameCode = 0x3B;
constexpr std::uint32_t kGameCodeSize = 4;
constexpr std::uint32_t kVersion = 0x3F;
constexpr std::uint32_t k6105Table = 0x0750;    // 6105: words mixed in from the boot code
constexpr std::uint32_t kBusBase = 0x10000000;  // where the ROM starts on the bus
constexpr std::uint8_t kFirstByte = 0x80;       // the PI settings every ROM starts with
// First words a file's content alone is taken as N64 by: retail, homebrew
// and the 64DD IPL's.
constexpr std::uint32_t kIplFirstWord = 0x80270740;
// file_shows takes a file as N64 when its first word, once put into big-endian order, is one of
// these.
constexpr std::uint32_t kKnownFirstWords[] = {kN64FirstWord, 0x80371241, kIplFirstWord};
constexpr std::uint64_t kMiB = 1ULL << 20;

// One CRC rule with its printed name and the seed all six accumulators of n64_crc start from.
struct RuleRow {
    N64CrcRule rule;
    const char* name;
    std::uint32_t seed;
};

constexpr RuleRow kRules[] = {
    {N64CrcRule::k6102, "6102", 0xF8CA4DDC},
    {N64CrcRule::k6103, "6103", 0xA3886759},
    {N64CrcRule::k6105, "6105", 0xDF26F436},
    {N64CrcRule::k6106, "6106", 0x1FEA617A},
};

const RuleRow& rule_row(N64CrcRule rule) {
    for (const RuleRow& row : kRules) {
        if (row.rule == rule)
            return row;
    }
    // A rule missing from kRules falls back to the first row, the 6102 rule.
    return kRules[0];
}

std::uint32_t rotate_left(std::uint32_t value, std::uint32_t bits) {
    // Only the low 5 bits count, and a rotation by 0 returns early, because shifting a 32-bit
    // value by 32 is undefined in C++.
    bits &= 31;
    return bits == 0 ? value : (value << bits | value >> (32 - bits));
}

std::uint32_t boot_code_crc32(const std::uint8_t* rom) {
    // CRC-32 of the boot code alone, from the header's end up to kN64BootEnd; n64_boot_chip
    // matches it against kN64BootChips.
    return crc32_of(rom + kN64HeaderSize, kN64BootEnd - kN64HeaderSize);
}

}  // namespace

// The CRC32 of each boot code (0x40-0xFFF), as published with the tools that
// check N64 ROMs. A PAL chip that runs an NTSC chip's boot code shares its row.
const N64BootChip kN64BootChips[] = {
    {"6101", 0x6170A4A1, N64CrcRule::k6102},      {"6102/7101", 0x90BB6CB5, N64CrcRule::k6102},
    {"7102", 0x009E9EA3, N64CrcRule::k6102},      {"6103/7103", 0x0B050EE0, N64CrcRule::k6103},
    {"6105/7105", 0x98BC2C86, N64CrcRule::k6105}, {"6106/7106", 0xACC8580A, N64CrcRule::k6106},
};
const std::size_t kN64BootChipCount = sizeof kN64BootChips / sizeof kN64BootChips[0];

const char* n64_crc_rule_name(N64CrcRule rule) {
    return rule_row(rule).name;
}

int n64_boot_chip(const std::uint8_t* rom) {
    const std::uint32_t crc = boot_code_crc32(rom);
    // Returns the first matching row's index into kN64BootChips, or -1 for boot code no row lists.
    for (std::size_t i = 0; i < kN64BootChipCount; ++i) {
        if (kN64BootChips[i].boot_crc32 == crc)
            return static_cast<int>(i);
    }
    return -1;
}

N64Crc n64_crc(const std::uint8_t* rom, N64CrcRule rule) {
    const std::uint32_t seed = rule_row(rule).seed;
    std::uint32_t t1 = seed, t2 = seed, t3 = seed, t4 = seed, t5 = seed, t6 = seed;
    // Walks the kN64CrcLength bytes from kN64CrcStart one big-endian word at a time; the caller
    // must supply at least that many bytes.
    for (std::uint32_t at = kN64CrcStart; at < kN64CrcStart + kN64CrcLength; at += 4) {
        const std::uint32_t d = cart_be32(rom + at);
        // Catches the 32-bit wrap of t6 += d before it happens and counts it in t4: t6 =
        // 0xFFFFFFF0 plus d = 0x20 wraps to 0x10 and adds one to t4.
        if (t6 + d < t6)
            ++t4;
        t6 += d;
        t3 ^= d;
        // Each word is rotated by its own low 5 bits.
        const std::uint32_t r = rotate_left(d, d & 0x1F);
        t5 += r;
        t2 ^= t2 > d ? r : (t6 ^ d);
        if (rule == N64CrcRule::k6105) {
            // at & 0xFF steps 0, 4, …, 0xFC, so the 6105 rule cycles through the 64 words at
            // 0x750-0x84F instead of mixing in t5.
            t1 += cart_be32(rom + k6105Table + (at & 0xFF)) ^ d;
        } else {
            t1 += t5 ^ d;
        }
    }
    // Only the final combination differs: 6103 adds, 6106 multiplies, and 6102 and 6105 share the
    // plain XOR.
    switch (rule) {
        case N64CrcRule::k6103:
            return {(t6 ^ t4) + t3, (t5 ^ t2) + t1};
        case N64CrcRule::k6106:
            return {t6 * t4 + t3, t5 * t2 + t1};
        default:
            return {t6 ^ t4 ^ t3, t5 ^ t2 ^ t1};
    }
}

bool n64_is_open_bus(const std::uint8_t* bytes, std::size_t count, std::uint32_t address) {
    // An empty slot answers each halfword with the low 16 bits of its own address: read at
    // 0x10000000 it gives 00 00 00 02 00 04 …; fewer than 2 bytes or an odd address never count,
    // and a trailing odd byte is not checked.
    if (count < 2 || address % 2 != 0)
        return false;
    for (std::size_t i = 0; i + 1 < count; i += 2) {
        if (cart_be16(bytes + i) != ((address + i) & 0xFFFF))
            return false;
    }
    return true;
}

N64ByteOrder n64_byte_order(const std::uint8_t* bytes, std::size_t count) {
    // Where the first byte, 0x80, has gone: the order of any first word.
    if (count < 4 || bytes[0] == kFirstByte)
        return N64ByteOrder::kBigEndian;
    // Bytes 80 37 12 40 read as 37 80 40 12 when pairs are swapped (0x80 moves to byte 1) and as
    // 40 12 37 80 when words are reversed (byte 3).
    if (bytes[1] == kFirstByte)
        return N64ByteOrder::kSwapped16;
    if (bytes[3] == kFirstByte)
        return N64ByteOrder::kLittle32;
    return N64ByteOrder::kBigEndian;
}

bool n64_known_first_word(const std::uint8_t* bytes, std::size_t count) {
    if (count < 4)
        return false;
    // Fixes the order in a copy of the first word, leaving the caller's bytes untouched.
    std::uint8_t word[4] = {bytes[0], bytes[1], bytes[2], bytes[3]};
    n64_to_big_endian(word, 4, n64_byte_order(word, 4));
    for (const std::uint32_t known : kKnownFirstWords) {
        if (cart_be32(word) == known)
            return true;
    }
    return false;
}

void n64_to_big_endian(std::uint8_t* bytes, std::size_t count, N64ByteOrder order) {
    if (order == N64ByteOrder::kSwapped16) {
        // Works in place; a trailing odd byte or partial word stays as it is.
        for (std::size_t i = 0; i + 2 <= count; i += 2) std::swap(bytes[i], bytes[i + 1]);
    } else if (order == N64ByteOrder::kLittle32) {
        for (std::size_t i = 0; i + 4 <= count; i += 4) {
            std::swap(bytes[i], bytes[i + 3]);
            std::swap(bytes[i + 1], bytes[i + 2]);
        }
    }
}

CartHeader n64_identify(const std::uint8_t* bytes, std::size_t count) {
    CartHeader header;
    header.family = &kCartN64;
    header.extension = ".z64";
    // A short input still gets family and extension, but no fields.
    if (count < kN64HeaderSize) {
        header.readable = false;
        header.unreadable = "it ends before the header does (" + cart_hex(kN64HeaderSize, 2) + ")";
        return header;
    }
    const std::uint32_t first = cart_be32(bytes);
    // The boot chip is looked up only when the whole boot code is present.
    if (count >= kN64BootEnd)
        header.boot_chip = n64_boot_chip(bytes);
    // Any first word is the cartridge's (homebrew carries others, in the
    // cartridge's order); what is not a header is an empty slot's open bus
    // or one byte value throughout.
    header.readable = header.boot_chip >= 0 || (!n64_is_open_bus(bytes, kN64HeaderSize, kBusBase) &&
                                                !cart_uniform(bytes, kN64HeaderSize));
    if (!header.readable)
        header.unreadable = cart_uniform(bytes, kN64HeaderSize)
                                ? "the header is " + cart_hex(bytes[0], 2) + " throughout"
                                : "the header reads as the open bus (no cartridge answers)";
    // Title, game code and version are read even from an unreadable header, so the report still
    // shows what the bytes hold.
    header.title = text_title(bytes + kTitle, kTitleSize, kCartN64.title_code);
    const std::string game_code(reinterpret_cast<const char*>(bytes + kGameCode), kGameCodeSize);
    header.fields.push_back(
        {"Header", "N64, first word " + cart_hex(first, 8) +
                       (first == kN64FirstWord   ? ""
                        : first == kIplFirstWord ? " (a 64DD IPL's)"
                        : header.readable        ? " (not 0x80371240: homebrew, read as big-endian)"
                                                 : " (no ROM answers)")});
    header.fields.push_back({"Title", header.title});
    header.fields.push_back({"Game code", game_code});
    header.fields.push_back({"Version", std::to_string(bytes[kVersion])});
    if (count >= kN64BootEnd) {
        const std::string crc = cart_hex(boot_code_crc32(bytes), 8);
        header.fields.push_back({"Boot chip", header.boot_chip >= 0
                                                  ? std::string("CIC ") +
                                                        kN64BootChips[header.boot_chip].name +
                                                        " (boot code CRC32 " + crc + ")"
                                                  : "unknown (boot code CRC32 " + crc + ")"});
    }
    header.fields.push_back({"CRC pair", cart_hex(cart_be32(bytes + kCrc1), 8) + " " +
                                             cart_hex(cart_be32(bytes + kCrc2), 8)});
    return header;
}

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    // spans[0] is the family's single span, 0 to kN64BootEnd, so the boot chip is found as well.
    return n64_identify(spans[0], kN64BootEnd);
}

CartLayout settle(const CartHeader&, std::uint8_t*, std::uint64_t count, bool from_file) {
    // A file's size is its own length; a probed size under kN64MaxSize is where the open bus
    // began.
    if (from_file)
        return {count, "file", ""};
    return {count,
            count < kN64MaxSize ? "open bus at " + cart_size_text(count)
                                : "no open bus below " + cart_size_text(count),
            ""};
}

std::string pair_text(std::uint32_t crc1, std::uint32_t crc2) {
    return cart_hex(crc1, 8) + " " + cart_hex(crc2, 8);
}

// A known boot chip checks the pair by its own rule; an unknown boot code
// is tried with each rule.
std::vector<CartCheck> checks(const CartHeader& header, const std::uint8_t* rom,
                              std::uint64_t size) {
    std::vector<CartCheck> checks;
    // Without the whole CRC region there is nothing to check, and no rows are returned.
    if (size < kN64CrcStart + kN64CrcLength)
        return checks;
    const std::uint32_t crc1 = cart_be32(rom + kCrc1);
    const std::uint32_t crc2 = cart_be32(rom + kCrc2);
    const std::string stored = pair_text(crc1, crc2);
    // A known chip is checked only by its own rule, and that row passes or fails.
    if (header.boot_chip >= 0) {
        const N64BootChip& chip = kN64BootChips[header.boot_chip];
        const N64Crc crc = n64_crc(rom, chip.rule);
        checks.push_back({std::string("CRC pair (CIC ") + chip.name + ")", stored,
                          pair_text(crc.crc1, crc.crc2), crc.crc1 == crc1 && crc.crc2 == crc2});
        return checks;
    }
    // With unknown boot code, the first rule whose pair matches the stored one is reported as a
    // pass.
    for (N64CrcRule rule : kN64CrcRules) {
        const N64Crc crc = n64_crc(rom, rule);
        if (crc.crc1 == crc1 && crc.crc2 == crc2) {
            checks.push_back(
                {std::string("CRC pair (") + n64_crc_rule_name(rule) + " rule; boot code unknown)",
                 stored, pair_text(crc.crc1, crc.crc2), true});
            return checks;
        }
    }
    // When no rule matches, the 6102 pair is shown as the expected value in a failing row.
    const N64Crc usual = n64_crc(rom, N64CrcRule::k6102);
    checks.push_back({"CRC pair", stored,
                      pair_text(usual.crc1, usual.crc2) +
                          " by the 6102 rule; the boot code is unknown and no other rule gives it",
                      false});
    return checks;
}

bool file_shows(const std::uint8_t* bytes, std::uint64_t count) {
    return n64_known_first_word(bytes, static_cast<std::size_t>(count));
}

// Converts the file in place to big-endian, returning a note on its original order, or nullptr
// when it already was big-endian.
const char* file_order(std::uint8_t* bytes, std::uint64_t count) {
    const N64ByteOrder order = n64_byte_order(bytes, static_cast<std::size_t>(count));
    n64_to_big_endian(bytes, static_cast<std::size_t>(count), order);
    switch (order) {
        case N64ByteOrder::kSwapped16:
            return ".v64 (16-bit words byte-swapped): checked as .z64";
        case N64ByteOrder::kLittle32:
            return ".n64 (32-bit words little-endian): checked as .z64";
        default:
            return nullptr;
    }
}

// During probing, a read that comes back as open bus marks the address as past the ROM's end.
bool ends(const std::uint8_t* probe, std::size_t count, std::uint32_t address) {
    return n64_is_open_bus(probe, count, address);
}

}  // namespace

// N64 ROMs are sized by probing in 1 MiB steps up to kN64MaxSize, and files in any of the three
// byte orders are accepted.
const CartFamily kCartN64 = {
    .name = "N64",
    .extensions = {".z64", ".v64", ".n64"},
    .title_code = CartTitleCode::kJisX0201,
    .spans = {{0, kN64BootEnd}},
    .header_end = kN64HeaderSize,
    .identify = identify,
    .read_length = CartReadLength::kProbe,
    .space = kN64MaxSize,
    .probe_step = kMiB,
    .probe_size = kN64ProbeSize,
    .ends = ends,
    .settle = settle,
    .checks = checks,
    .file_shows = file_shows,
    .file_order = file_order,
};
