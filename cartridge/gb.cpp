// GB and GBC: the header at 0x100-0x14F and its two checksums.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cartridge/cartridge.h"
#include "cartridge/fields.h"
#include "cartridge/text.h"

namespace {

constexpr std::uint32_t kLogo = 0x104;
constexpr std::uint32_t kTitle = 0x134;
constexpr std::uint32_t kTitleEnd = 0x144;   // 16 bytes; 15 on a GBC cartridge
constexpr std::uint32_t kMakerCode = 0x13F;  // 4 bytes on later cartridges: 11 of title
constexpr std::uint32_t kCgbFlag = 0x143;
constexpr std::uint32_t kType = 0x147;
constexpr std::uint32_t kRomSize = 0x148;
constexpr std::uint32_t kRamSize = 0x149;
constexpr std::uint32_t kDestination = 0x14A;
constexpr std::uint32_t kVersion = 0x14C;
constexpr std::uint32_t kHeaderChecksum = 0x14D;
constexpr std::uint32_t kGlobalChecksum = 0x14E;
// Size code n means 32 KiB << n, so code 8 is 32 KiB × 256 = 8 MiB, and any higher code is left
// unknown.
constexpr std::uint8_t kMaxRomSizeCode = 8;  // 8 MiB
constexpr std::uint64_t kMenuBank = 0x8000;  // MMM01: the menu's 32 KiB, last in the ROM
constexpr std::uint8_t kMmm01First = 0x0B;
constexpr std::uint8_t kMmm01Last = 0x0D;
// MBC1 multicarts wire 4 bank bits, not 5: read as a plain MBC1, banks
// 0x10-0x1F repeat banks 0x00-0x0F.
constexpr std::uint64_t kMbc1mHalf = 0x40000;

// One row of the type table: the byte at 0x147 and its printed name.
struct TypeName {
    std::uint8_t type;
    const char* name;
};

// The cartridge types of the header byte 0x147, as the public documentation
// of the header lists them.
constexpr TypeName kTypeNames[] = {
    {0x00, "ROM ONLY"},
    {0x01, "MBC1"},
    {0x02, "MBC1+RAM"},
    {0x03, "MBC1+RAM+BATTERY"},
    {0x05, "MBC2"},
    {0x06, "MBC2+BATTERY"},
    {0x08, "ROM+RAM"},
    {0x09, "ROM+RAM+BATTERY"},
    {0x0B, "MMM01"},
    {0x0C, "MMM01+RAM"},
    {0x0D, "MMM01+RAM+BATTERY"},
    {0x0F, "MBC3+TIMER+BATTERY"},
    {0x10, "MBC3+TIMER+RAM+BATTERY"},
    {0x11, "MBC3"},
    {0x12, "MBC3+RAM"},
    {0x13, "MBC3+RAM+BATTERY"},
    {0x19, "MBC5"},
    {0x1A, "MBC5+RAM"},
    {0x1B, "MBC5+RAM+BATTERY"},
    {0x1C, "MBC5+RUMBLE"},
    {0x1D, "MBC5+RUMBLE+RAM"},
    {0x1E, "MBC5+RUMBLE+RAM+BATTERY"},
    {0x20, "MBC6"},
    {0x22, "MBC7+SENSOR+RUMBLE+RAM+BATTERY"},
    {0xFC, "POCKET CAMERA"},
    {0xFD, "BANDAI TAMA5"},
    {0xFE, "HuC3"},
    {0xFF, "HuC1+RAM+BATTERY"},
};

// Cartridge RAM by the header byte 0x149 (code 1 is listed by old documents
// only).
constexpr std::uint32_t kRamKiB[] = {0, 2, 8, 32, 128, 64};

bool is_color(std::uint8_t flag) {
    // Only 0x80 and 0xC0 mark a GBC cartridge; any other value leaves the title its full 16 bytes.
    return flag == 0x80 || flag == 0xC0;
}

bool is_code_character(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The game code later GBC cartridges carry in the title's last four bytes
// ("AAUE" after "POKEMON_GLD"): four capitals or digits, the first one of
// the kinds the codes use (A, B, H, K, V).
bool has_game_code(const std::uint8_t* bytes) {
    // Reads the four bytes 0x13F-0x142, which the header stores as the last four of the title
    // field.
    const std::uint8_t* code = bytes + kMakerCode;
    for (int i = 0; i < 4; ++i) {
        if (!is_code_character(code[i]))
            return false;
    }
    // The first character must also be one of these five letters, so a plain title ending in four
    // capitals or digits is not taken for a code.
    return code[0] == 'A' || code[0] == 'B' || code[0] == 'H' || code[0] == 'K' || code[0] == 'V';
}

bool is_mbc1(std::uint8_t type) {
    // Types 0x01-0x03, the three MBC1 rows of the table; only these get the multicart test.
    return type >= 0x01 && type <= 0x03;
}

// The 16-bit sum of every byte of the ROM but the two of the global
// checksum of the header at `header_at`.
std::uint16_t global_sum(const std::uint8_t* rom, std::uint64_t size, std::uint64_t header_at) {
    // The byte sum wraps at 2^32, and the two stored checksum bytes are taken back out before
    // truncating to 16 bits; if the ROM is too short to hold them, nothing is subtracted.
    std::uint32_t sum = cart_byte_sum(rom, size);
    if (size >= header_at + kGlobalChecksum + 2)
        sum -= rom[header_at + kGlobalChecksum] + rom[header_at + kGlobalChecksum + 1];
    return static_cast<std::uint16_t>(sum);
}

}  // namespace

// The logo as the boot ROM compares it, from the public header documentation.
const std::uint8_t kGbLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};

const char* gb_cartridge_type_name(std::uint8_t type) {
    // Linear search; an unlisted type gives nullptr, which callers print as its hex code.
    for (const TypeName& row : kTypeNames) {
        if (row.type == type)
            return row.name;
    }
    return nullptr;
}

std::uint8_t gb_header_checksum(const std::uint8_t* rom) {
    // Starts at 0 and, for each of the 25 bytes 0x134-0x14C, subtracts the byte plus one, wrapping
    // in 8 bits: an all-zero header gives 0 - 25 = 0xE7.
    std::uint8_t x = 0;
    for (std::uint32_t at = kTitle; at < kHeaderChecksum; ++at)
        x = static_cast<std::uint8_t>(x - rom[at] - 1);
    return x;
}

std::uint16_t gb_global_checksum(const std::uint8_t* rom, std::size_t size) {
    // Header offset 0: the sum skips the stored checksum bytes at 0x14E-0x14F.
    return global_sum(rom, size, 0);
}

CartHeader gb_identify(const std::uint8_t* bytes, std::size_t count) {
    CartHeader header;
    header.family = &kCartGb;
    header.extension = ".gb";
    // A short input still gets family and extension, but no fields.
    if (count < kGbHeaderEnd) {
        header.readable = false;
        header.unreadable = "it ends before the header does (" + cart_hex(kGbHeaderEnd, 3) + ")";
        return header;
    }
    const std::uint8_t flag = bytes[kCgbFlag];
    const bool game_code = is_color(flag) && has_game_code(bytes);
    // Worked: flag 0x80 with a code such as "AAUE" gives the title 0x134-0x13E (11 bytes); flag
    // 0x80 without a code gives 0x134-0x142 (15); flag 0x00 gives all 16, up to 0x143.
    const std::uint32_t title_end = game_code ? kMakerCode : is_color(flag) ? kCgbFlag : kTitleEnd;
    header.title = text_title(bytes + kTitle, title_end - kTitle, kCartGb.title_code);
    header.extension = is_color(flag) ? ".gbc" : ".gb";
    // Readability rests on the header checksum alone; the fields below are filled either way, so a
    // failing header is still shown.
    header.readable = gb_header_checksum(bytes) == bytes[kHeaderChecksum];
    if (!header.readable)
        header.unreadable = "header checksum: stored " + cart_hex(bytes[kHeaderChecksum], 2) +
                            ", computed " + cart_hex(gb_header_checksum(bytes), 2);

    const std::uint8_t type = bytes[kType];
    const char* type_name = gb_cartridge_type_name(type);
    const std::uint8_t rom_code = bytes[kRomSize];
    const std::uint8_t ram_code = bytes[kRamSize];
    if (rom_code <= kMaxRomSizeCode)
        header.rom_size = (32ULL * 1024) << rom_code;

    header.fields.push_back({"Header", "GB at 0x100"});
    header.fields.push_back({"Title", header.title});
    if (game_code)
        header.fields.push_back(
            {"Game code", std::string(reinterpret_cast<const char*>(bytes + kMakerCode), 4)});
    header.fields.push_back({"CGB", flag == 0xC0   ? "GBC only (0xC0)"
                                    : flag == 0x80 ? "GBC, also GB (0x80)"
                                                   : "no, GB (" + cart_hex(flag, 2) + ")"});
    header.fields.push_back({"Type", type_name != nullptr
                                         ? std::string(type_name) + " (" + cart_hex(type, 2) + ")"
                                         : "type " + cart_hex(type, 2)});
    header.fields.push_back(
        {"ROM size", header.rom_size != 0
                         ? cart_size_text(header.rom_size) + " (" + cart_hex(rom_code, 2) + ")"
                         : "unknown (" + cart_hex(rom_code, 2) + ")"});
    // Codes 1-5 index kRamKiB, so 0x03 gives 32 KiB; code 0 is handled before the table, and 0x06
    // and up print as unknown.
    const std::size_t ram_rows = sizeof kRamKiB / sizeof kRamKiB[0];
    header.fields.push_back({"RAM size", ram_code == 0 ? std::string("none (0x00)")
                                         : ram_code < ram_rows
                                             ? cart_size_text(kRamKiB[ram_code] * 1024ULL) + " (" +
                                                   cart_hex(ram_code, 2) + ")"
                                             : "unknown (" + cart_hex(ram_code, 2) + ")"});
    const std::uint8_t destination = bytes[kDestination];
    header.fields.push_back({"Region", destination == 0x00 ? "Japan (0x00)"
                                       : destination == 0x01
                                           ? "not Japan (0x01)"
                                           : "unknown (" + cart_hex(destination, 2) + ")"});
    header.fields.push_back({"Version", std::to_string(bytes[kVersion])});
    // The global checksum is read as a big-endian 16-bit value, unlike the single bytes around it.
    header.fields.push_back({"Checksums", "header " + cart_hex(bytes[kHeaderChecksum], 2) +
                                              ", global " +
                                              cart_hex(cart_be16(bytes + kGlobalChecksum), 4)});
    return header;
}

CartHeader gb_identify_rom(const std::uint8_t* rom, std::uint64_t count) {
    // Only a ROM longer than the 32 KiB menu bank is checked. Its last bank counts as an MMM01
    // menu if it carries the boot logo and a type 0x0B-0x0D, so a 1 MiB ROM has its menu at
    // 0xF8000 and the menu's header at 0xF8100.
    if (count > kMenuBank) {
        const std::uint64_t menu = count - kMenuBank;
        const std::uint8_t* bytes = rom + menu;
        const std::uint8_t type = bytes[kType];
        if (std::memcmp(bytes + kLogo, kGbLogo, sizeof kGbLogo) == 0 && type >= kMmm01First &&
            type <= kMmm01Last) {
            // Passing exactly kGbHeaderEnd skips gb_identify's early return, so fields[0] is
            // always the Header row that is rewritten next.
            CartHeader header = gb_identify(bytes, kGbHeaderEnd);
            header.header_at = static_cast<std::uint32_t>(menu);
            header.fields[0].value = "MMM01 menu at " + cart_hex(header.header_at + 0x100, 3) +
                                     " (the first game's header is at 0x100)";
            return header;
        }
    }
    // Without an MMM01 menu, the header at 0x100 of the ROM's start is read as usual.
    return gb_identify(rom, static_cast<std::size_t>(std::min<std::uint64_t>(count, kGbHeaderEnd)));
}

namespace {

CartHeader identify(const CartFamily&, const std::uint8_t* const spans[]) {
    // spans[0] is the family's single span, 0 to kGbHeaderEnd, read from the device.
    return gb_identify(spans[0], kGbHeaderEnd);
}

CartHeader identify_whole(const CartHeader& header, const std::uint8_t* rom, std::uint64_t count) {
    // With the whole ROM in hand, it is identified again only when the ROM is large enough to hold
    // an MMM01 menu bank; otherwise the first reading stands.
    return count > kMenuBank ? gb_identify_rom(rom, count) : header;
}

// The header's size was read; a file is its own size.
CartLayout settle(const CartHeader& header, std::uint8_t*, std::uint64_t count, bool from_file) {
    // The count is kept either way; a file whose length differs from the header's size only gets a
    // note added to its rule.
    CartLayout layout{count, from_file ? "file" : "header", ""};
    if (from_file && header.rom_size != 0 && header.rom_size != count)
        layout.rule += ", the header says " + cart_size_text(header.rom_size);
    return layout;
}

std::vector<CartCheck> checks(const CartHeader& header, const std::uint8_t* rom,
                              std::uint64_t size) {
    std::vector<CartCheck> checks;
    // Checks read the header at header_at, which is the menu's for an MMM01, and need the ROM to
    // reach that header's end.
    if (size < header.header_at + std::uint64_t{kGbHeaderEnd})
        return checks;
    const std::uint8_t* bytes = rom + header.header_at;
    const std::uint8_t sum = gb_header_checksum(bytes);
    checks.push_back({"Header checksum", cart_hex(bytes[kHeaderChecksum], 2), cart_hex(sum, 2),
                      sum == bytes[kHeaderChecksum]});
    const std::uint16_t stored = cart_be16(bytes + kGlobalChecksum);
    // The global sum covers the whole ROM but leaves out the checksum bytes of the header at
    // header_at.
    const std::uint16_t global = global_sum(rom, size, header.header_at);
    checks.push_back(
        {"Global checksum", cart_hex(stored, 4), cart_hex(global, 4), stored == global});
    // kMbc1mHalf is 0x40000, sixteen 16 KiB banks, so this compares banks 0x00-0x0F with 0x10-0x1F
    // and needs at least 512 KiB.
    if (is_mbc1(bytes[kType]) && size >= 2 * kMbc1mHalf &&
        std::memcmp(rom, rom + kMbc1mHalf, kMbc1mHalf) == 0)
        checks.push_back({"Banks", "", "", false,
                          "banks 0x10-0x1F repeat banks 0x00-0x0F: an MBC1 multicart (MBC1M) "
                          "read as a plain MBC1, a bad dump"});
    return checks;
}

}  // namespace

// The GB family reads one span holding the header, takes the ROM's length from that header, and
// allows at most 8 MiB of address space.
const CartFamily kCartGb = {
    .name = "GB",
    .extensions = {".gb", ".gbc"},
    .title_code = CartTitleCode::kAscii,
    .spans = {{0, kGbHeaderEnd}},
    .header_end = kGbHeaderEnd,
    .identify = identify,
    .identify_whole = identify_whole,
    .read_length = CartReadLength::kHeader,
    .space = 8ULL << 20,
    .settle = settle,
    .checks = checks,
};
